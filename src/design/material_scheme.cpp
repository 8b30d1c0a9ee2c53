/*
 * Turns a dynamic scheme into a flat MaterialScheme by asking it for the ARGB value of each role
 * and wrapping that value in a QColor, and compares two such schemes role by role. fromSeed is a
 * shortcut that first builds the tonal-spot dynamic scheme and then goes through the same copy.
 * The set of roles is written out in four places that must agree: the header's fields, its
 * Q_PROPERTY list, the copy in fromDynamicScheme and the chain in operator==.
 */
#include "design/material_scheme.h"

// The seed and contrast level only reach the result through DynamicScheme::tonalSpot; nothing here
// checks or adjusts them.
MaterialScheme MaterialScheme::fromSeed(QRgb seed, double contrastLevel)
{
    // The temporary DynamicScheme lives only for this call; the returned value holds plain colours
    // and keeps no link to it.
    return fromDynamicScheme(DynamicScheme::tonalSpot(seed, contrastLevel));
}

// Reads the given scheme without changing it, with one argb() lookup per role, so the cost grows
// with the number of roles and with whatever each lookup computes.
MaterialScheme MaterialScheme::fromDynamicScheme(const DynamicScheme &scheme)
{
    // Every QColor field starts out default-constructed, which Qt treats as an invalid colour;
    // each line below overwrites exactly one field, so a role left out of this list would stay
    // invalid in every scheme built here.
    MaterialScheme s;
    // fromRgba keeps the alpha byte of the QRgb, unlike QColor::fromRgb, so a role whose ARGB
    // carries transparency arrives with that transparency intact.
    s.primaryPaletteKeyColor = QColor::fromRgba(scheme.argb(MaterialRole::primaryPaletteKeyColor));
    s.secondaryPaletteKeyColor = QColor::fromRgba(scheme.argb(MaterialRole::secondaryPaletteKeyColor));
    s.tertiaryPaletteKeyColor = QColor::fromRgba(scheme.argb(MaterialRole::tertiaryPaletteKeyColor));
    s.neutralPaletteKeyColor = QColor::fromRgba(scheme.argb(MaterialRole::neutralPaletteKeyColor));
    s.neutralVariantPaletteKeyColor = QColor::fromRgba(scheme.argb(MaterialRole::neutralVariantPaletteKeyColor));
    // Surface roles follow; each lookup is independent, so the order of these assignments has no
    // effect on the result.
    s.background = QColor::fromRgba(scheme.argb(MaterialRole::background));
    s.onBackground = QColor::fromRgba(scheme.argb(MaterialRole::onBackground));
    s.surface = QColor::fromRgba(scheme.argb(MaterialRole::surface));
    s.surfaceDim = QColor::fromRgba(scheme.argb(MaterialRole::surfaceDim));
    s.surfaceBright = QColor::fromRgba(scheme.argb(MaterialRole::surfaceBright));
    s.surfaceContainerLowest = QColor::fromRgba(scheme.argb(MaterialRole::surfaceContainerLowest));
    s.surfaceContainerLow = QColor::fromRgba(scheme.argb(MaterialRole::surfaceContainerLow));
    s.surfaceContainer = QColor::fromRgba(scheme.argb(MaterialRole::surfaceContainer));
    s.surfaceContainerHigh = QColor::fromRgba(scheme.argb(MaterialRole::surfaceContainerHigh));
    s.surfaceContainerHighest = QColor::fromRgba(scheme.argb(MaterialRole::surfaceContainerHighest));
    s.onSurface = QColor::fromRgba(scheme.argb(MaterialRole::onSurface));
    s.surfaceVariant = QColor::fromRgba(scheme.argb(MaterialRole::surfaceVariant));
    s.onSurfaceVariant = QColor::fromRgba(scheme.argb(MaterialRole::onSurfaceVariant));
    s.inverseSurface = QColor::fromRgba(scheme.argb(MaterialRole::inverseSurface));
    s.inverseOnSurface = QColor::fromRgba(scheme.argb(MaterialRole::inverseOnSurface));
    s.outline = QColor::fromRgba(scheme.argb(MaterialRole::outline));
    s.outlineVariant = QColor::fromRgba(scheme.argb(MaterialRole::outlineVariant));
    s.shadow = QColor::fromRgba(scheme.argb(MaterialRole::shadow));
    s.scrim = QColor::fromRgba(scheme.argb(MaterialRole::scrim));
    s.surfaceTint = QColor::fromRgba(scheme.argb(MaterialRole::surfaceTint));
    // Accent roles are copied the same way; a new role needs a field, a Q_PROPERTY, a line here
    // and a term in operator==.
    s.primary = QColor::fromRgba(scheme.argb(MaterialRole::primary));
    s.onPrimary = QColor::fromRgba(scheme.argb(MaterialRole::onPrimary));
    s.primaryContainer = QColor::fromRgba(scheme.argb(MaterialRole::primaryContainer));
    s.onPrimaryContainer = QColor::fromRgba(scheme.argb(MaterialRole::onPrimaryContainer));
    s.inversePrimary = QColor::fromRgba(scheme.argb(MaterialRole::inversePrimary));
    s.secondary = QColor::fromRgba(scheme.argb(MaterialRole::secondary));
    s.onSecondary = QColor::fromRgba(scheme.argb(MaterialRole::onSecondary));
    s.secondaryContainer = QColor::fromRgba(scheme.argb(MaterialRole::secondaryContainer));
    s.onSecondaryContainer = QColor::fromRgba(scheme.argb(MaterialRole::onSecondaryContainer));
    s.tertiary = QColor::fromRgba(scheme.argb(MaterialRole::tertiary));
    s.onTertiary = QColor::fromRgba(scheme.argb(MaterialRole::onTertiary));
    s.tertiaryContainer = QColor::fromRgba(scheme.argb(MaterialRole::tertiaryContainer));
    s.onTertiaryContainer = QColor::fromRgba(scheme.argb(MaterialRole::onTertiaryContainer));
    s.error = QColor::fromRgba(scheme.argb(MaterialRole::error));
    s.onError = QColor::fromRgba(scheme.argb(MaterialRole::onError));
    s.errorContainer = QColor::fromRgba(scheme.argb(MaterialRole::errorContainer));
    s.onErrorContainer = QColor::fromRgba(scheme.argb(MaterialRole::onErrorContainer));
    // Fixed accent roles come last, matching their place in the header so the lists can be checked
    // against each other line by line.
    s.primaryFixed = QColor::fromRgba(scheme.argb(MaterialRole::primaryFixed));
    s.primaryFixedDim = QColor::fromRgba(scheme.argb(MaterialRole::primaryFixedDim));
    s.onPrimaryFixed = QColor::fromRgba(scheme.argb(MaterialRole::onPrimaryFixed));
    s.onPrimaryFixedVariant = QColor::fromRgba(scheme.argb(MaterialRole::onPrimaryFixedVariant));
    s.secondaryFixed = QColor::fromRgba(scheme.argb(MaterialRole::secondaryFixed));
    s.secondaryFixedDim = QColor::fromRgba(scheme.argb(MaterialRole::secondaryFixedDim));
    s.onSecondaryFixed = QColor::fromRgba(scheme.argb(MaterialRole::onSecondaryFixed));
    s.onSecondaryFixedVariant = QColor::fromRgba(scheme.argb(MaterialRole::onSecondaryFixedVariant));
    s.tertiaryFixed = QColor::fromRgba(scheme.argb(MaterialRole::tertiaryFixed));
    s.tertiaryFixedDim = QColor::fromRgba(scheme.argb(MaterialRole::tertiaryFixedDim));
    s.onTertiaryFixed = QColor::fromRgba(scheme.argb(MaterialRole::onTertiaryFixed));
    s.onTertiaryFixedVariant = QColor::fromRgba(scheme.argb(MaterialRole::onTertiaryFixedVariant));
    // Returned by value; callers get their own copy of all the colours.
    return s;
}

// Compares QColor against QColor for each role; a role missing from this chain would let two
// schemes that differ only in that role compare equal.
bool MaterialScheme::operator==(const MaterialScheme &other) const
{
    // The && chain stops at the first role that differs, so the order of terms affects only how
    // much work is done, never the answer.
    return primaryPaletteKeyColor == other.primaryPaletteKeyColor
        && secondaryPaletteKeyColor == other.secondaryPaletteKeyColor
        && tertiaryPaletteKeyColor == other.tertiaryPaletteKeyColor
        && neutralPaletteKeyColor == other.neutralPaletteKeyColor
        && neutralVariantPaletteKeyColor == other.neutralVariantPaletteKeyColor
        && background == other.background
        && onBackground == other.onBackground
        && surface == other.surface
        && surfaceDim == other.surfaceDim
        && surfaceBright == other.surfaceBright
        && surfaceContainerLowest == other.surfaceContainerLowest
        && surfaceContainerLow == other.surfaceContainerLow
        && surfaceContainer == other.surfaceContainer
        && surfaceContainerHigh == other.surfaceContainerHigh
        && surfaceContainerHighest == other.surfaceContainerHighest
        && onSurface == other.onSurface
        && surfaceVariant == other.surfaceVariant
        && onSurfaceVariant == other.onSurfaceVariant
        && inverseSurface == other.inverseSurface
        && inverseOnSurface == other.inverseOnSurface
        && outline == other.outline
        && outlineVariant == other.outlineVariant
        && shadow == other.shadow
        && scrim == other.scrim
        && surfaceTint == other.surfaceTint
        && primary == other.primary
        && onPrimary == other.onPrimary
        && primaryContainer == other.primaryContainer
        && onPrimaryContainer == other.onPrimaryContainer
        && inversePrimary == other.inversePrimary
        && secondary == other.secondary
        && onSecondary == other.onSecondary
        && secondaryContainer == other.secondaryContainer
        && onSecondaryContainer == other.onSecondaryContainer
        && tertiary == other.tertiary
        && onTertiary == other.onTertiary
        && tertiaryContainer == other.tertiaryContainer
        && onTertiaryContainer == other.onTertiaryContainer
        && error == other.error
        && onError == other.onError
        && errorContainer == other.errorContainer
        && onErrorContainer == other.onErrorContainer
        && primaryFixed == other.primaryFixed
        && primaryFixedDim == other.primaryFixedDim
        && onPrimaryFixed == other.onPrimaryFixed
        && onPrimaryFixedVariant == other.onPrimaryFixedVariant
        && secondaryFixed == other.secondaryFixed
        && secondaryFixedDim == other.secondaryFixedDim
        && onSecondaryFixed == other.onSecondaryFixed
        && onSecondaryFixedVariant == other.onSecondaryFixedVariant
        && tertiaryFixed == other.tertiaryFixed
        && tertiaryFixedDim == other.tertiaryFixedDim
        && onTertiaryFixed == other.onTertiaryFixed
        && onTertiaryFixedVariant == other.onTertiaryFixedVariant;
}
