#include "design/cam16.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

double signum(double x)
{
    return x < 0 ? -1.0 : x == 0 ? 0.0 : 1.0;
}

// Post-adaptation non-linear response compression of one cone signal.
double compress(double component, const ViewingConditions &vc)
{
    const double af = std::pow((vc.fl * std::fabs(component)) / 100.0, 0.42);
    return (signum(component) * 400.0 * af) / (af + 27.13);
}

// Inverse of compress().
double uncompress(double adapted, const ViewingConditions &vc)
{
    const double base = std::max(0.0, (27.13 * std::fabs(adapted)) / (400.0 - std::fabs(adapted)));
    return signum(adapted) * (100.0 / vc.fl) * std::pow(base, 1.0 / 0.42);
}

} // namespace

Cam16 Cam16::fromArgb(QRgb argb)
{
    return fromArgb(argb, ViewingConditions::standard());
}

Cam16 Cam16::fromArgb(QRgb argb, const ViewingConditions &vc)
{
    const double redL = colorutils::linearized(qRed(argb));
    const double greenL = colorutils::linearized(qGreen(argb));
    const double blueL = colorutils::linearized(qBlue(argb));
    const double x = 0.41233895 * redL + 0.35762064 * greenL + 0.18051042 * blueL;
    const double y = 0.2126 * redL + 0.7152 * greenL + 0.0722 * blueL;
    const double z = 0.01932141 * redL + 0.11916382 * greenL + 0.95034478 * blueL;
    return fromXyz(x, y, z, vc);
}

Cam16 Cam16::fromXyz(double x, double y, double z, const ViewingConditions &vc)
{
    // XYZ to cone responses (M16), then chromatic adaptation.
    const double rC = 0.401288 * x + 0.650173 * y - 0.051461 * z;
    const double gC = -0.250268 * x + 1.204414 * y + 0.045854 * z;
    const double bC = -0.002079 * x + 0.048952 * y + 0.953127 * z;
    const double rA = compress(vc.rgbD[0] * rC, vc);
    const double gA = compress(vc.rgbD[1] * gC, vc);
    const double bA = compress(vc.rgbD[2] * bC, vc);

    // Opponent dimensions.
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;

    const double degrees = (std::atan2(b, a) * 180.0) / kPi;
    const double hue = degrees < 0 ? degrees + 360.0 : degrees >= 360 ? degrees - 360.0 : degrees;

    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    const double q = (4.0 / vc.c) * std::sqrt(j / 100.0) * (vc.aw + 4.0) * vc.fLRoot;
    const double huePrime = hue < 20.14 ? hue + 360 : hue;
    const double eHue = 0.25 * (std::cos((huePrime * kPi) / 180.0 + 2.0) + 3.8);
    const double p1 = (50000.0 / 13.0) * eHue * vc.nc * vc.ncb;
    const double t = (p1 * std::sqrt(a * a + b * b)) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double c = alpha * std::sqrt(j / 100.0);

    Cam16 cam;
    cam.hue = hue;
    cam.chroma = c;
    cam.j = j;
    cam.q = q;
    cam.m = c * vc.fLRoot;
    cam.s = 50.0 * std::sqrt((alpha * vc.c) / (vc.aw + 4.0));
    return cam;
}

colorutils::Vec3 Cam16::toXyz(const ViewingConditions &vc) const
{
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.n), 0.73), 1.0 / 0.9);
    const double hRad = (hue * kPi) / 180.0;
    const double eHue = 0.25 * (std::cos(hRad + 2.0) + 3.8);
    const double ac = vc.aw * std::pow(j / 100.0, 1.0 / vc.c / vc.z);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double p2 = ac / vc.nbb;
    const double hSin = std::sin(hRad);
    const double hCos = std::cos(hRad);
    const double gamma = (23.0 * (p2 + 0.305) * t) / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos;
    const double b = gamma * hSin;
    const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
    const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
    const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
    const double rF = uncompress(rA, vc) / vc.rgbD[0];
    const double gF = uncompress(gA, vc) / vc.rgbD[1];
    const double bF = uncompress(bA, vc) / vc.rgbD[2];
    // Inverse of M16.
    return {1.86206786 * rF - 1.01125463 * gF + 0.14918677 * bF,
            0.38752654 * rF + 0.62144744 * gF - 0.00897398 * bF,
            -0.01584150 * rF - 0.03412294 * gF + 1.04996444 * bF};
}

QRgb Cam16::toArgb() const
{
    const colorutils::Vec3 xyz = toXyz(ViewingConditions::standard());
    return colorutils::argbFromXyz(xyz[0], xyz[1], xyz[2]);
}
