#pragma once

#include "design/hct.h"
#include "design/tonal_palette.h"

#include <QRgb>

#include <array>
#include <optional>

// The Material dynamic colour roles, in the order the scheme lists them.
enum class MaterialRole {
    primaryPaletteKeyColor, secondaryPaletteKeyColor, tertiaryPaletteKeyColor,
    neutralPaletteKeyColor, neutralVariantPaletteKeyColor,
    background, onBackground,
    surface, surfaceDim, surfaceBright,
    surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
    surfaceContainerHighest,
    onSurface, surfaceVariant, onSurfaceVariant, inverseSurface, inverseOnSurface,
    outline, outlineVariant, shadow, scrim, surfaceTint,
    primary, onPrimary, primaryContainer, onPrimaryContainer, inversePrimary,
    secondary, onSecondary, secondaryContainer, onSecondaryContainer,
    tertiary, onTertiary, tertiaryContainer, onTertiaryContainer,
    error, onError, errorContainer, onErrorContainer,
    primaryFixed, primaryFixedDim, onPrimaryFixed, onPrimaryFixedVariant,
    secondaryFixed, secondaryFixedDim, onSecondaryFixed, onSecondaryFixedVariant,
    tertiaryFixed, tertiaryFixedDim, onTertiaryFixed, onTertiaryFixedVariant,
};
inline constexpr int kMaterialRoleCount = static_cast<int>(MaterialRole::onTertiaryFixedVariant) + 1;

// The light "tonal spot" scheme that Material dynamic colour (2021 design) derives from a seed:
// five palettes from the seed's hue, and for every role a tone in its palette, moved where
// needed so each role keeps its minimum contrast against the role it is drawn on.
class DynamicScheme
{
public:
    // contrastLevel: -1 (reduced) … 0 (standard, as designed) … 1 (highest).
    static DynamicScheme tonalSpot(QRgb seed, double contrastLevel = 0.0);

    enum class Palette { primary, secondary, tertiary, neutral, neutralVariant, error };

    const Hct &source() const { return m_source; }
    double contrastLevel() const { return m_contrastLevel; }
    const TonalPalette &palette(Palette p) const;

    // The role's tone after the contrast adjustments, and its colour.
    double tone(MaterialRole role) const;
    QRgb argb(MaterialRole role) const;

private:
    DynamicScheme(Hct source, double contrastLevel, TonalPalette primary, TonalPalette secondary,
                  TonalPalette tertiary, TonalPalette neutral, TonalPalette neutralVariant);
    double computeTone(MaterialRole role) const;

    Hct m_source;
    double m_contrastLevel;
    std::array<TonalPalette, 6> m_palettes;
    mutable std::array<std::optional<double>, kMaterialRoleCount> m_tones;
};
