/*
 * Declares a plain value type holding one colour per Material role, visible to Qt's meta-object
 * system and to QML through one property per field. Schemes are built by fromSeed or
 * fromDynamicScheme, then read as fields in C++ or as properties in QML. Nothing in the type
 * signals changes, so a new scheme replaces the old one as a whole. Equality and inequality are
 * defined over the full role list in the matching source.
 */
#pragma once

#include "design/dynamic_scheme.h"

#include <QColor>
#include <QMetaType>
#include <QtQml/qqmlregistration.h>

// The Material colour roles of one light theme, as plain values. In QML it is the value type
// `materialScheme` (AppColors.scheme.primaryContainer, …); every role is also reachable by name
// through the meta-object, which is how the roles are listed and checked.
class MaterialScheme
{
    // Q_GADGET gives the type a static meta-object without deriving from QObject, so it stays
    // copyable; the MEMBER properties read and write the fields directly and declare no NOTIFY
    // signal, so change notification must come from whatever object holds the scheme.
    Q_GADGET
    QML_VALUE_TYPE(materialScheme)
    Q_PROPERTY(QColor primaryPaletteKeyColor MEMBER primaryPaletteKeyColor)
    Q_PROPERTY(QColor secondaryPaletteKeyColor MEMBER secondaryPaletteKeyColor)
    Q_PROPERTY(QColor tertiaryPaletteKeyColor MEMBER tertiaryPaletteKeyColor)
    Q_PROPERTY(QColor neutralPaletteKeyColor MEMBER neutralPaletteKeyColor)
    Q_PROPERTY(QColor neutralVariantPaletteKeyColor MEMBER neutralVariantPaletteKeyColor)
    Q_PROPERTY(QColor background MEMBER background)
    Q_PROPERTY(QColor onBackground MEMBER onBackground)
    Q_PROPERTY(QColor surface MEMBER surface)
    Q_PROPERTY(QColor surfaceDim MEMBER surfaceDim)
    Q_PROPERTY(QColor surfaceBright MEMBER surfaceBright)
    Q_PROPERTY(QColor surfaceContainerLowest MEMBER surfaceContainerLowest)
    Q_PROPERTY(QColor surfaceContainerLow MEMBER surfaceContainerLow)
    Q_PROPERTY(QColor surfaceContainer MEMBER surfaceContainer)
    Q_PROPERTY(QColor surfaceContainerHigh MEMBER surfaceContainerHigh)
    Q_PROPERTY(QColor surfaceContainerHighest MEMBER surfaceContainerHighest)
    Q_PROPERTY(QColor onSurface MEMBER onSurface)
    Q_PROPERTY(QColor surfaceVariant MEMBER surfaceVariant)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant)
    Q_PROPERTY(QColor inverseSurface MEMBER inverseSurface)
    Q_PROPERTY(QColor inverseOnSurface MEMBER inverseOnSurface)
    Q_PROPERTY(QColor outline MEMBER outline)
    Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant)
    Q_PROPERTY(QColor shadow MEMBER shadow)
    Q_PROPERTY(QColor scrim MEMBER scrim)
    Q_PROPERTY(QColor surfaceTint MEMBER surfaceTint)
    Q_PROPERTY(QColor primary MEMBER primary)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary)
    Q_PROPERTY(QColor primaryContainer MEMBER primaryContainer)
    Q_PROPERTY(QColor onPrimaryContainer MEMBER onPrimaryContainer)
    Q_PROPERTY(QColor inversePrimary MEMBER inversePrimary)
    Q_PROPERTY(QColor secondary MEMBER secondary)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary)
    Q_PROPERTY(QColor secondaryContainer MEMBER secondaryContainer)
    Q_PROPERTY(QColor onSecondaryContainer MEMBER onSecondaryContainer)
    Q_PROPERTY(QColor tertiary MEMBER tertiary)
    Q_PROPERTY(QColor onTertiary MEMBER onTertiary)
    Q_PROPERTY(QColor tertiaryContainer MEMBER tertiaryContainer)
    Q_PROPERTY(QColor onTertiaryContainer MEMBER onTertiaryContainer)
    Q_PROPERTY(QColor error MEMBER error)
    Q_PROPERTY(QColor onError MEMBER onError)
    Q_PROPERTY(QColor errorContainer MEMBER errorContainer)
    Q_PROPERTY(QColor onErrorContainer MEMBER onErrorContainer)
    Q_PROPERTY(QColor primaryFixed MEMBER primaryFixed)
    Q_PROPERTY(QColor primaryFixedDim MEMBER primaryFixedDim)
    Q_PROPERTY(QColor onPrimaryFixed MEMBER onPrimaryFixed)
    Q_PROPERTY(QColor onPrimaryFixedVariant MEMBER onPrimaryFixedVariant)
    Q_PROPERTY(QColor secondaryFixed MEMBER secondaryFixed)
    Q_PROPERTY(QColor secondaryFixedDim MEMBER secondaryFixedDim)
    Q_PROPERTY(QColor onSecondaryFixed MEMBER onSecondaryFixed)
    Q_PROPERTY(QColor onSecondaryFixedVariant MEMBER onSecondaryFixedVariant)
    Q_PROPERTY(QColor tertiaryFixed MEMBER tertiaryFixed)
    Q_PROPERTY(QColor tertiaryFixedDim MEMBER tertiaryFixedDim)
    Q_PROPERTY(QColor onTertiaryFixed MEMBER onTertiaryFixed)
    Q_PROPERTY(QColor onTertiaryFixedVariant MEMBER onTertiaryFixedVariant)

public:
    // A default-constructed scheme holds invalid QColors in every field; fromDynamicScheme assigns
    // all of them, in the same order as declared here.
    QColor primaryPaletteKeyColor;
    QColor secondaryPaletteKeyColor;
    QColor tertiaryPaletteKeyColor;
    QColor neutralPaletteKeyColor;
    QColor neutralVariantPaletteKeyColor;
    QColor background;
    QColor onBackground;
    QColor surface;
    QColor surfaceDim;
    QColor surfaceBright;
    QColor surfaceContainerLowest;
    QColor surfaceContainerLow;
    QColor surfaceContainer;
    QColor surfaceContainerHigh;
    QColor surfaceContainerHighest;
    QColor onSurface;
    QColor surfaceVariant;
    QColor onSurfaceVariant;
    QColor inverseSurface;
    QColor inverseOnSurface;
    QColor outline;
    QColor outlineVariant;
    QColor shadow;
    QColor scrim;
    QColor surfaceTint;
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor inversePrimary;
    QColor secondary;
    QColor onSecondary;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    QColor tertiary;
    QColor onTertiary;
    QColor tertiaryContainer;
    QColor onTertiaryContainer;
    QColor error;
    QColor onError;
    QColor errorContainer;
    QColor onErrorContainer;
    QColor primaryFixed;
    QColor primaryFixedDim;
    QColor onPrimaryFixed;
    QColor onPrimaryFixedVariant;
    QColor secondaryFixed;
    QColor secondaryFixedDim;
    QColor onSecondaryFixed;
    QColor onSecondaryFixedVariant;
    QColor tertiaryFixed;
    QColor tertiaryFixedDim;
    QColor onTertiaryFixed;
    QColor onTertiaryFixedVariant;

    // The tonal-spot scheme of a seed colour, every role as derived.
    static MaterialScheme fromSeed(QRgb seed, double contrastLevel = 0.0);
    // Copies each role's ARGB from the given scheme into a QColor; the result keeps no reference
    // to the scheme.
    static MaterialScheme fromDynamicScheme(const DynamicScheme &scheme);

    // True only when every role compares equal.
    bool operator==(const MaterialScheme &other) const;
    // Defined through operator== so the two can never disagree.
    bool operator!=(const MaterialScheme &other) const { return !(*this == other); }
};

// Lets QVariant hold a MaterialScheme, which the property system and QML use to pass it around by
// value.
Q_DECLARE_METATYPE(MaterialScheme)
