#pragma once

#include "design/app_theme_mode.h"
#include "design/material_scheme.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The colour roles every screen draws with. Each role is read from the current themeMode at the
// moment it is asked for; nothing is cached. In QML it is the singleton AppColors, whose
// properties notify when the theme changes so bindings redraw in the new colours.
class AppColors : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Main text colour.
    Q_PROPERTY(QColor text READ text NOTIFY colorsChanged)
    // Secondary text (captions, hints).
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY colorsChanged)
    // Tertiary text (placeholders, disabled).
    Q_PROPERTY(QColor textTertiary READ textTertiary NOTIFY colorsChanged)
    // Brand colour, also the seed of the Material scheme.
    Q_PROPERTY(QColor primary READ primary NOTIFY colorsChanged)
    // A pale tint of the brand colour for backgrounds.
    Q_PROPERTY(QColor primarySoft READ primarySoft NOTIFY colorsChanged)
    // Errors and destructive actions.
    Q_PROPERTY(QColor danger READ danger NOTIFY colorsChanged)
    // Success.
    Q_PROPERTY(QColor green READ green NOTIFY colorsChanged)
    // Warnings.
    Q_PROPERTY(QColor amber READ amber NOTIFY colorsChanged)
    // Muted accent.
    Q_PROPERTY(QColor blueDim READ blueDim NOTIFY colorsChanged)
    // Hairlines and card borders.
    Q_PROPERTY(QColor border READ border NOTIFY colorsChanged)
    // Cards and sheets.
    Q_PROPERTY(QColor surface READ surface NOTIFY colorsChanged)
    // Page background.
    Q_PROPERTY(QColor bg READ bg NOTIFY colorsChanged)
    // The current theme's name, "indigo" or "macaron".
    Q_PROPERTY(QString themeName READ themeName NOTIFY colorsChanged)
    // The current theme's Material colour scheme (buildAppTheme of the current themeMode).
    Q_PROPERTY(MaterialScheme scheme READ scheme NOTIFY colorsChanged)

public:
    enum class Role { text, textSecondary, textTertiary, primary, primarySoft, danger, green, amber,
                      blueDim, border, surface, bg };

    explicit AppColors(QObject *parent = nullptr);
    static AppColors *create(QQmlEngine *, QJSEngine *);

    // The role's ARGB value in a given theme.
    static QRgb role(Role role, AppThemeMode mode);
    // The role's colour in the current theme.
    static QColor current(Role r);

    QColor text() const { return current(Role::text); }
    QColor textSecondary() const { return current(Role::textSecondary); }
    QColor textTertiary() const { return current(Role::textTertiary); }
    QColor primary() const { return current(Role::primary); }
    QColor primarySoft() const { return current(Role::primarySoft); }
    QColor danger() const { return current(Role::danger); }
    QColor green() const { return current(Role::green); }
    QColor amber() const { return current(Role::amber); }
    QColor blueDim() const { return current(Role::blueDim); }
    QColor border() const { return current(Role::border); }
    QColor surface() const { return current(Role::surface); }
    QColor bg() const { return current(Role::bg); }
    QString themeName() const;
    MaterialScheme scheme() const;

Q_SIGNALS:
    void colorsChanged();
};
