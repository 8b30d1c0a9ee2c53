#pragma once

#include <QRgb>

// Finds the sRGB colour with a requested CAM16 hue and chroma and L* tone. When the request lies
// outside the sRGB gamut the hue and tone are kept and chroma is reduced to the most the gamut
// allows at that tone.
class HctSolver
{
public:
    static QRgb solveToArgb(double hueDegrees, double chroma, double lstar);
};
