#include "design/build_app_theme.h"

#include "design/app_colors.h"

namespace {

struct Overrides
{
    QRgb primary;
    QRgb onPrimary;
    QRgb secondary;
    QRgb onSecondary;
    QRgb surface;
    QRgb onSurface;
    QRgb error;
    QRgb onError;
    QRgb outline;
};

constexpr Overrides kIndigo{0xFF5C7C99, 0xFFFFFFFF, 0xFF2563EB, 0xFFFFFFFF, 0xFFFFFFFF,
                            0xFF1A1A2E, 0xFFDC2626, 0xFFFFFFFF, 0xFFE5E7EB};
constexpr Overrides kMacaron{0xFFF2A6BE, 0xFF463F39, 0xFFC7CEEA, 0xFF463F39, 0xFFFFFFFF,
                             0xFF463F39, 0xFFE26D6D, 0xFFFFFFFF, 0xFFECE5DD};

MaterialScheme deriveAppTheme(AppThemeMode mode)
{
    // Seeded from the theme's brand colour, so containers and surfaces carry its hue.
    MaterialScheme s = MaterialScheme::fromSeed(AppColors::role(AppColors::Role::primary, mode));
    const Overrides &o = mode == AppThemeMode::macaron ? kMacaron : kIndigo;
    s.primary = QColor::fromRgba(o.primary);
    s.onPrimary = QColor::fromRgba(o.onPrimary);
    s.secondary = QColor::fromRgba(o.secondary);
    s.onSecondary = QColor::fromRgba(o.onSecondary);
    s.surface = QColor::fromRgba(o.surface);
    s.onSurface = QColor::fromRgba(o.onSurface);
    s.error = QColor::fromRgba(o.error);
    s.onError = QColor::fromRgba(o.onError);
    s.outline = QColor::fromRgba(o.outline);
    return s;
}

} // namespace

MaterialScheme buildAppTheme(AppThemeMode mode)
{
    // Deriving a scheme takes about a millisecond and QML asks for it in every binding that reads
    // AppColors.scheme; the result depends on the mode alone, so each is derived once.
    static const MaterialScheme indigo = deriveAppTheme(AppThemeMode::indigo);
    static const MaterialScheme macaron = deriveAppTheme(AppThemeMode::macaron);
    return mode == AppThemeMode::macaron ? macaron : indigo;
}
