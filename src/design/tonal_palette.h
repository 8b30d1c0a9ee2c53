#pragma once

#include "design/hct.h"

#include <QRgb>

// All tones (0..100) of one hue at one chroma. Tones where the gamut cannot reach the chroma get
// the most chroma available there.
class TonalPalette
{
public:
    // The key colour is the tone nearest 50 that reaches the requested chroma.
    static TonalPalette fromHueAndChroma(double hue, double chroma);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    const Hct &keyColor() const { return m_keyColor; }
    QRgb tone(double tone) const;

private:
    TonalPalette(double hue, double chroma, Hct keyColor);

    double m_hue;
    double m_chroma;
    Hct m_keyColor;
};
