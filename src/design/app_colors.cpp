/*
 * Maps each colour role to a fixed pair of ARGB values, one for each theme, and picks a member of
 * the pair from the current themeMode on every read. The constructor relays themeMode's
 * valueChanged as colorsChanged, so every QML property re-reads.
 */
#include "design/app_colors.h"

#include "design/build_app_theme.h"
#include "design/theme_mode.h"

#include <array>

namespace {

struct RolePair {
    QRgb macaron;
    QRgb indigo;
};

// Indexed by AppColors::Role.
constexpr std::array<RolePair, 12> kRoles{{
    {0xFF463F39, 0xFF1A1A2E}, // text
    {0xFF8B8278, 0xFF6B7280}, // textSecondary
    {0xFFB5ADA3, 0xFF9AA0A6}, // textTertiary
    {0xFFF2A6BE, 0xFF5C7C99}, // primary
    {0xFFFBE6EE, 0xFFE9F1F7}, // primarySoft
    {0xFFE26D6D, 0xFFDC2626}, // danger
    {0xFF2EC4A8, 0xFF16A34A}, // green
    {0xFFD9A441, 0xFFB45309}, // amber
    {0xFF8A93C7, 0xFF1E40AF}, // blueDim
    {0xFFECE5DD, 0xFFE5E7EB}, // border
    {0xFFFFFFFF, 0xFFFFFFFF}, // surface
    {0xFFFCFAF7, 0xFFF7F8FA}, // bg
}};

} // namespace

AppColors::AppColors(QObject *parent)
    : QObject(parent)
{
    connect(&themeMode(), &ThemeModeNotifier::valueChanged, this, &AppColors::colorsChanged);
}

AppColors *AppColors::create(QQmlEngine *, QJSEngine *)
{
    // The QML engine creates the singleton through this; it starts without a parent.
    return new AppColors;
}

QRgb AppColors::role(Role r, AppThemeMode mode)
{
    // The Role enum and kRoles must match row for row, and the index is not range-checked:
    // Role::primary is 3, the fourth row.
    const RolePair &pair = kRoles[static_cast<size_t>(r)];
    // Any mode other than macaron gets the indigo value.
    return mode == AppThemeMode::macaron ? pair.macaron : pair.indigo;
}

QColor AppColors::current(Role r)
{
    return QColor::fromRgba(role(r, themeMode().value()));
}

QString AppColors::themeName() const
{
    return themeMode().value() == AppThemeMode::macaron ? QStringLiteral("macaron") : QStringLiteral("indigo");
}

MaterialScheme AppColors::scheme() const
{
    return buildAppTheme(themeMode().value());
}
