#pragma once

#include <QRgb>

// A colour as hue, chroma (both CAM16) and tone (L*): the space Material colour works in, where
// tone alone decides contrast. Always holds a real sRGB colour; asking for hue/chroma/tone that the
// gamut cannot show gives the nearest colour with that hue and tone.
class Hct
{
public:
    explicit Hct(QRgb argb);
    static Hct from(double hue, double chroma, double tone);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    double tone() const { return m_tone; }
    QRgb toArgb() const { return m_argb; }

private:
    double m_hue = 0;
    double m_chroma = 0;
    double m_tone = 0;
    QRgb m_argb = 0;
};
