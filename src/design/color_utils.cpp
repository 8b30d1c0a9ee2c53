/*
 * Converts between 8-bit sRGB, linear RGB, CIE XYZ and L*. linearized and delinearized undo and
 * apply the sRGB transfer curve, and the two matrices move between linear RGB and XYZ. labF and
 * labInvf map between relative luminance and L*. Every path back to ARGB ends in delinearized,
 * which rounds half up and clamps each channel to 0..255, so XYZ outside the sRGB gamut still
 * yields a valid colour.
 */
#include "design/color_utils.h"

#include <cmath>

namespace colorutils {

const Mat3 kSrgbToXyz{{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};

namespace {

// Maps XYZ back to linear RGB on the 0..100 scale; out-of-gamut XYZ gives channels below 0 or
// above 100, which delinearized later clamps.
const Mat3 kXyzToSrgb{{
    {3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
    {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
    {0.05562093689691305, -0.20395524564742123, 1.0571799111220335},
}};

// CIE constants: epsilon = 216/24389, kappa = 24389/27.
double labF(double t)
{
    const double e = 216.0 / 24389.0;
    const double kappa = 24389.0 / 27.0;
    // Above epsilon the cube root applies and below it the linear segment, which meets the cube
    // root at t = epsilon.
    if (t > e)
        return std::pow(t, 1.0 / 3.0);
    return (kappa * t + 16) / 116;
}

double labInvf(double ft)
{
    const double e = 216.0 / 24389.0;
    const double kappa = 24389.0 / 27.0;
    const double ft3 = ft * ft * ft;
    // Tests the cubed value against epsilon so that this inverse picks the same segment that labF
    // used for the forward mapping.
    if (ft3 > e)
        return ft3;
    return (116 * ft - 16) / kappa;
}

} // namespace

const Vec3 kWhitePointD65{95.047, 100.0, 108.883};

double roundHalfUp(double x)
{
    const double down = std::floor(x);
    // For example, 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
    return (x - down >= 0.5) ? down + 1.0 : down;
}

double clampDouble(double lo, double hi, double x)
{
    if (x < lo)
        return lo;
    if (x > hi)
        return hi;
    return x;
}

double sanitizeDegrees(double degrees)
{
    // fmod keeps the sign of its input, so -30 stays -30 here and is lifted to 330 below, and 720
    // gives 0.
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0)
        degrees = degrees + 360.0;
    return degrees;
}

Vec3 multiply(const Vec3 &row, const Mat3 &m)
{
    return {row[0] * m[0][0] + row[1] * m[0][1] + row[2] * m[0][2],
            row[0] * m[1][0] + row[1] * m[1][1] + row[2] * m[1][2],
            row[0] * m[2][0] + row[1] * m[2][1] + row[2] * m[2][2]};
}

QRgb argbFromRgb(int red, int green, int blue)
{
    // Keeps only the low 8 bits of each channel, so 256 becomes 0; qRgb makes the alpha opaque.
    return qRgb(red & 255, green & 255, blue & 255);
}

double linearized(int component)
{
    const double normalized = component / 255.0;
    // Below this threshold the sRGB curve is linear. For example, component 10 gives
    // 10/255/12.92·100 ≈ 0.30.
    if (normalized <= 0.040449936)
        return normalized / 12.92 * 100.0;
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

double trueDelinearized(double linear)
{
    const double normalized = linear / 100.0;
    double gamma = 0.0;
    if (normalized <= 0.0031308)
        gamma = normalized * 12.92;
    else
        gamma = 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return gamma * 255.0;
}

int delinearized(double linear)
{
    const double rounded = roundHalfUp(trueDelinearized(linear));
    // Rounding happens before clamping, so a linear value slightly over 100 rounds past 255 and is
    // clamped to 255, and a negative value ends at 0.
    return static_cast<int>(clampDouble(0.0, 255.0, rounded));
}

QRgb argbFromLinrgb(const Vec3 &linrgb)
{
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

QRgb argbFromXyz(double x, double y, double z)
{
    const Mat3 &m = kXyzToSrgb;
    const double r = m[0][0] * x + m[0][1] * y + m[0][2] * z;
    const double g = m[1][0] * x + m[1][1] * y + m[1][2] * z;
    const double b = m[2][0] * x + m[2][1] * y + m[2][2] * z;
    return argbFromRgb(delinearized(r), delinearized(g), delinearized(b));
}

Vec3 xyzFromArgb(QRgb argb)
{
    return multiply({linearized(qRed(argb)), linearized(qGreen(argb)), linearized(qBlue(argb))},
                    kSrgbToXyz);
}

double yFromLstar(double lstar)
{
    return 100.0 * labInvf((lstar + 16.0) / 116.0);
}

double lstarFromY(double y)
{
    return labF(y / 100.0) * 116.0 - 16.0;
}

double lstarFromArgb(QRgb argb)
{
    const double y = xyzFromArgb(argb)[1];
    // Only Y matters for L*. White (Y = 100) gives 116·labF(1) − 16 = 100.
    return 116.0 * labF(y / 100.0) - 16.0;
}

QRgb argbFromLstar(double lstar)
{
    // In a grey all linear channels are equal, and because the middle row of kSrgbToXyz sums to 1
    // its Y equals that channel value. One delinearized component therefore serves for all three
    // channels.
    const int component = delinearized(yFromLstar(lstar));
    return argbFromRgb(component, component, component);
}

} // namespace colorutils
