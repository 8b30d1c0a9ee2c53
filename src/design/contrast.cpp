/*
 * Works with WCAG contrast in terms of L* tones. Each tone is turned into relative luminance Y
 * (0..100) with yFromLstar, and the ratio is (lighter Y + 5) / (darker Y + 5). lighter and darker
 * solve that formula for the other Y and convert the result back to L*, returning -1 when it
 * leaves 0..100. The Unsafe variants replace -1 with white or black.
 */
#include "design/contrast.h"

#include "design/color_utils.h"

#include <cmath>

double Contrast::ratioOfTones(double toneA, double toneB)
{
    toneA = colorutils::clampDouble(0.0, 100.0, toneA);
    toneB = colorutils::clampDouble(0.0, 100.0, toneB);
    return ratioOfYs(colorutils::yFromLstar(toneA), colorutils::yFromLstar(toneB));
}

double Contrast::ratioOfYs(double y1, double y2)
{
    const double lighterY = y1 > y2 ? y1 : y2;
    // When y1 equals y2 both variables get the same value and the ratio is 1.
    const double darkerY = (lighterY == y2) ? y1 : y2;
    return (lighterY + 5.0) / (darkerY + 5.0);
}

// Both searches add/subtract 0.4 L* to the exact answer: the ratio is computed from unrounded
// luminance, and the 8-bit colour that the tone becomes could otherwise fall just short of it.
double Contrast::lighter(double tone, double ratio)
{
    if (tone < 0.0 || tone > 100.0)
        return -1.0;
    const double darkY = colorutils::yFromLstar(tone);
    // Solves (lightY + 5)/(darkY + 5) = ratio for lightY. For example, tone 50 (Y ≈ 18.4) at ratio
    // 4.5 gives lightY ≈ 100.4, beyond white, so the L* result exceeds 100 and -1 is returned.
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    const double delta = std::fabs(realContrast - ratio);
    // realContrast recomputes the ratio from the solved Y; a shortfall of more than 0.04 means no
    // tone reaches the ratio.
    if (realContrast < ratio && delta > 0.04)
        return -1;
    const double result = colorutils::lstarFromY(lightY) + 0.4;
    if (result < 0 || result > 100)
        return -1;
    return result;
}

double Contrast::darker(double tone, double ratio)
{
    if (tone < 0.0 || tone > 100.0)
        return -1.0;
    const double lightY = colorutils::yFromLstar(tone);
    // darkY drops below zero when the ratio is out of reach. lstarFromY then returns a negative
    // L*, and the range check returns -1.
    const double darkY = ((lightY + 5.0) / ratio) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    const double delta = std::fabs(realContrast - ratio);
    if (realContrast < ratio && delta > 0.04)
        return -1;
    const double result = colorutils::lstarFromY(darkY) - 0.4;
    if (result < 0 || result > 100)
        return -1;
    return result;
}

double Contrast::lighterUnsafe(double tone, double ratio)
{
    const double safe = lighter(tone, ratio);
    return safe < 0.0 ? 100.0 : safe;
}

double Contrast::darkerUnsafe(double tone, double ratio)
{
    const double safe = darker(tone, ratio);
    return safe < 0.0 ? 0.0 : safe;
}
