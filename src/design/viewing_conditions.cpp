/*
 * Derives the CAM16 viewing-condition parameters from a white point, adapting luminance,
 * background L* and surround, and caches one standard set. make() first moves the white point into
 * cone space, then works out the surround factor, degree of adaptation, per-channel adaptation
 * gains, luminance adaptation and background terms. The achromatic response of white comes last
 * because it uses fl, rgbD and nbb computed before it, so the steps must keep this order.
 */
#include "design/viewing_conditions.h"

#include <cmath>
#include <numbers>

namespace {

double lerp(double start, double stop, double amount)
{
    return (1.0 - amount) * start + amount * stop;
}

} // namespace

ViewingConditions ViewingConditions::make(const colorutils::Vec3 &whitePoint, double adaptingLuminance,
                                          double backgroundLstar, double surround,
                                          bool discountingIlluminant)
{
    const colorutils::Vec3 &xyz = whitePoint;
    // The white point in the CAM16 cone space (M16).
    const double rW = xyz[0] * 0.401288 + xyz[1] * 0.650173 + xyz[2] * -0.051461;
    const double gW = xyz[0] * -0.250268 + xyz[1] * 1.204414 + xyz[2] * 0.045854;
    const double bW = xyz[0] * -0.002079 + xyz[1] * 0.048952 + xyz[2] * 0.953127;

    const double f = 0.8 + surround / 10.0;
    // Surround 0..2 maps f to 0.8..1.0 and c is interpolated in two pieces; for example surround 2
    // gives f = 1.0 and c = lerp(0.59, 0.69, 1.0) = 0.69, surround 0 gives c = 0.525.
    const double c = f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
    double d = discountingIlluminant
        ? 1.0
        : f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    // Keeps the degree of adaptation within 0..1 whatever surround or luminance is passed in.
    d = d > 1.0 ? 1.0 : d < 0.0 ? 0.0 : d;

    ViewingConditions vc;
    vc.nc = f;
    vc.c = c;
    vc.rgbD = {d * (100.0 / rW) + 1.0 - d, d * (100.0 / gW) + 1.0 - d, d * (100.0 / bW) + 1.0 - d};

    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    vc.fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    vc.n = colorutils::yFromLstar(backgroundLstar) / whitePoint[1];
    vc.z = 1.48 + std::sqrt(vc.n);
    vc.nbb = 0.725 / std::pow(vc.n, 0.2);
    vc.ncb = vc.nbb;

    const double fr = std::pow((vc.fl * vc.rgbD[0] * rW) / 100.0, 0.42);
    const double fg = std::pow((vc.fl * vc.rgbD[1] * gW) / 100.0, 0.42);
    const double fb = std::pow((vc.fl * vc.rgbD[2] * bW) / 100.0, 0.42);
    const double rA = (400.0 * fr) / (fr + 27.13);
    const double gA = (400.0 * fg) / (fg + 27.13);
    const double bA = (400.0 * fb) / (fb + 27.13);
    vc.aw = (2.0 * rA + gA + 0.05 * bA) * vc.nbb;
    vc.fLRoot = std::pow(vc.fl, 0.25);
    return vc;
}

const ViewingConditions &ViewingConditions::standard()
{
    // Built once on first call: D65 white, adapting luminance (200/π)·Y(L* 50)/100, background L*
    // 50, surround 2 (f = 1.0), illuminant not discounted.
    static const ViewingConditions conditions = make(
        colorutils::kWhitePointD65, (200.0 / std::numbers::pi) * colorutils::yFromLstar(50.0) / 100.0, 50.0, 2.0, false);
    return conditions;
}
