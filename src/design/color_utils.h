#pragma once

#include <QRgb>

#include <array>

// sRGB, linear RGB, CIE XYZ and L* conversions shared by the colour-science classes. Linear RGB and
// XYZ are on a 0..100 scale. The operations keep the exact order of the reference maths because
// the scheme must reproduce Material's published colours to the bit.
namespace colorutils {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// The sRGB (D65) to XYZ matrix and the white point used throughout.
extern const Mat3 kSrgbToXyz;
extern const Vec3 kWhitePointD65;

// Rounds half up, as ECMAScript's Math.round does (std::round rounds half away from zero).
double roundHalfUp(double x);
double clampDouble(double lo, double hi, double x);
// Maps any angle in degrees into [0, 360).
double sanitizeDegrees(double degrees);
// Row-by-row product matrix × column.
Vec3 multiply(const Vec3 &row, const Mat3 &matrix);

QRgb argbFromRgb(int red, int green, int blue);
// 8-bit component (0..255) to linear 0..100.
double linearized(int component);
// Linear 0..100 to an 8-bit component, rounded and clamped.
int delinearized(double linear);
// The same, unrounded: the 0..255 component as a real number.
double trueDelinearized(double linear);
QRgb argbFromLinrgb(const Vec3 &linrgb);
QRgb argbFromXyz(double x, double y, double z);
Vec3 xyzFromArgb(QRgb argb);

double yFromLstar(double lstar);
double lstarFromY(double y);
double lstarFromArgb(QRgb argb);
// The grey with the given L*.
QRgb argbFromLstar(double lstar);

} // namespace colorutils
