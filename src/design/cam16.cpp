/*
 * Computes CAM16 appearance correlates for a colour. fromArgb linearizes each 8-bit channel to
 * 0..100, turns it into XYZ with the same coefficients as colorutils::kSrgbToXyz, and passes XYZ
 * to fromXyz. fromXyz adapts and compresses the cone signals, then derives hue, chroma, J, Q, M
 * and s from them. Every viewing-dependent factor is read from the ViewingConditions argument; the
 * one-argument overload uses ViewingConditions::standard().
 */
#include "design/cam16.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;

double signum(double x)
{
    // Returns -1, 0 or 1, so compress can put back the sign it drops by working on
    // fabs(component).
    return x < 0 ? -1.0 : x == 0 ? 0.0 : 1.0;
}

// Post-adaptation non-linear response compression of one cone signal.
double compress(double component, const ViewingConditions &vc)
{
    // Uses the magnitude because pow of a negative base with a fractional exponent gives NaN; the
    // sign is restored on the next line, so negative cone signals compress symmetrically.
    const double af = std::pow((vc.fl * std::fabs(component)) / 100.0, 0.42);
    return (signum(component) * 400.0 * af) / (af + 27.13);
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
    // atan2 yields -180..180 degrees, so a single add or subtract of 360 puts hue in [0, 360): -30
    // becomes 330.
    const double hue = degrees < 0 ? degrees + 360.0 : degrees >= 360 ? degrees - 360.0 : degrees;

    const double ac = p2 * vc.nbb;
    // J grows with the achromatic response relative to the white's response vc.aw; a colour whose
    // ac equals vc.aw gets J = 100.
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    const double q = (4.0 / vc.c) * std::sqrt(j / 100.0) * (vc.aw + 4.0) * vc.fLRoot;
    const double huePrime = hue < 20.14 ? hue + 360 : hue;
    const double eHue = 0.25 * (std::cos((huePrime * kPi) / 180.0 + 2.0) + 3.8);
    const double p1 = (50000.0 / 13.0) * eHue * vc.nc * vc.ncb;
    const double t = (p1 * std::sqrt(a * a + b * b)) / (u + 0.305);
    const double alpha = std::pow(t, 0.9) * std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    // Chroma scales with sqrt(J/100), so black (J = 0) has zero chroma whatever its opponent
    // values a and b are.
    const double c = alpha * std::sqrt(j / 100.0);

    Cam16 cam;
    cam.hue = hue;
    cam.chroma = c;
    cam.j = j;
    cam.q = q;
    // M is chroma scaled by vc.fLRoot, and s depends on alpha rather than on chroma.
    cam.m = c * vc.fLRoot;
    cam.s = 50.0 * std::sqrt((alpha * vc.c) / (vc.aw + 4.0));
    return cam;
}
