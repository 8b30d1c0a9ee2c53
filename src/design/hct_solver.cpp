#include "design/hct_solver.h"

#include "design/color_utils.h"
#include "design/viewing_conditions.h"

#include <algorithm>
#include <cmath>
#include <numbers>

// The solver works in linear RGB (0..100). For a fixed tone the colours of one luminance Y form a
// plane slice of the RGB cube; the wanted colour is either found directly by Newton iteration on J,
// or, when that lands outside the cube, by bisecting the slice's boundary for the hue, then
// narrowing onto the 8-bit grid (the "critical planes" where a channel's rounding changes).

namespace {

using colorutils::Mat3;
using colorutils::Vec3;

constexpr double kPi = std::numbers::pi;
const Vec3 kYFromLinrgb{0.2126, 0.7152, 0.0722};

double signum(double x)
{
    return x < 0 ? -1.0 : x == 0 ? 0.0 : 1.0;
}

// Linear RGB straight to the cone responses after chromatic adaptation and luminance scaling
// (fl · D / 100 · M16 · sRGB→XYZ), and its inverse. Published with the CAM16 model as precomputed
// constants for the standard viewing conditions; the solver must use exactly these values so its
// results agree to the bit with every other implementation of Material colour.
const Mat3 kScaledDiscountFromLinrgb{{
    {0.001200833568784504, 0.002389694492170889, 0.0002795742885861124},
    {0.0005891086651375999, 0.0029785502573438758, 0.0003270666104008398},
    {0.00010146692491640572, 0.0005364214359186694, 0.0032979401770712076},
}};
const Mat3 kLinrgbFromScaledDiscount{{
    {1373.2198709594231, -1100.4251190754821, -7.278681089101213},
    {-271.815969077903, 559.6580465940733, -32.46047482791194},
    {1.9622899599665666, -57.173814538844006, 308.7233197812385},
}};

// Linear value (0..100) at which the 8-bit sRGB component k rounds up to k+1, for k = 0..254.
const std::array<double, 255> &criticalPlanes()
{
    static const std::array<double, 255> planes = [] {
        std::array<double, 255> p{};
        for (int k = 0; k < 255; ++k) {
            const double normalized = (k + 0.5) / 255.0;
            p[k] = normalized <= 0.040449936 ? normalized / 12.92 * 100.0
                                             : std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
        }
        return p;
    }();
    return planes;
}

double sanitizeRadians(double angle)
{
    return std::fmod(angle + kPi * 8, kPi * 2);
}


double chromaticAdaptation(double component)
{
    const double af = std::pow(std::fabs(component), 0.42);
    return signum(component) * 400.0 * af / (af + 27.13);
}

double inverseChromaticAdaptation(double adapted)
{
    const double adaptedAbs = std::fabs(adapted);
    const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
    return signum(adapted) * std::pow(base, 1.0 / 0.42);
}

// CAM16 hue (radians, -π..π) of a linear RGB colour.
double hueOf(const Vec3 &linrgb)
{
    const Vec3 scaled = colorutils::multiply(linrgb, kScaledDiscountFromLinrgb);
    const double rA = chromaticAdaptation(scaled[0]);
    const double gA = chromaticAdaptation(scaled[1]);
    const double bA = chromaticAdaptation(scaled[2]);
    const double a = (11.0 * rA + -12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    return std::atan2(b, a);
}

// Whether going round the circle from a, b comes before c.
bool areInCyclicOrder(double a, double b, double c)
{
    const double deltaAB = sanitizeRadians(b - a);
    const double deltaAC = sanitizeRadians(c - a);
    return deltaAB < deltaAC;
}

// The point where the segment source→target crosses `coordinate` on `axis`.
Vec3 setCoordinate(const Vec3 &source, double coordinate, const Vec3 &target, int axis)
{
    const double t = (coordinate - source[axis]) / (target[axis] - source[axis]);
    return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t,
            source[2] + (target[2] - source[2]) * t};
}

bool isBounded(double x)
{
    return 0.0 <= x && x <= 100.0;
}

constexpr Vec3 kNoVertex{-1.0, -1.0, -1.0};

// The n-th of the 12 cube edges crossed by the plane of luminance y, or kNoVertex when that
// edge does not meet it. Edges 0–3 run along red, 4–7 along green, 8–11 along blue.
Vec3 nthVertex(double y, int n)
{
    const double kR = kYFromLinrgb[0];
    const double kG = kYFromLinrgb[1];
    const double kB = kYFromLinrgb[2];
    const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
    const double coordB = n % 2 == 0 ? 0.0 : 100.0;
    if (n < 4) {
        const double g = coordA;
        const double b = coordB;
        const double r = (y - g * kG - b * kB) / kR;
        return isBounded(r) ? Vec3{r, g, b} : kNoVertex;
    }
    if (n < 8) {
        const double b = coordA;
        const double r = coordB;
        const double g = (y - r * kR - b * kB) / kG;
        return isBounded(g) ? Vec3{r, g, b} : kNoVertex;
    }
    const double r = coordA;
    const double g = coordB;
    const double b = (y - r * kR - g * kG) / kB;
    return isBounded(b) ? Vec3{r, g, b} : kNoVertex;
}

// The two neighbouring vertices of the luminance slice whose hues enclose targetHue.
std::pair<Vec3, Vec3> bisectToSegment(double y, double targetHue)
{
    Vec3 left = kNoVertex;
    Vec3 right = left;
    double leftHue = 0.0;
    double rightHue = 0.0;
    bool initialized = false;
    bool uncut = true;
    for (int n = 0; n < 12; ++n) {
        const Vec3 mid = nthVertex(y, n);
        if (mid[0] < 0)
            continue;
        const double midHue = hueOf(mid);
        if (!initialized) {
            left = right = mid;
            leftHue = rightHue = midHue;
            initialized = true;
            continue;
        }
        if (uncut || areInCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rightHue = midHue;
            } else {
                left = mid;
                leftHue = midHue;
            }
        }
    }
    return {left, right};
}

double criticalPlaneBelow(double x)
{
    return std::floor(x - 0.5);
}

double criticalPlaneAbove(double x)
{
    return std::ceil(x - 0.5);
}

// The point of the slice's boundary with the target hue, narrowed to the 8-bit grid.
Vec3 bisectToLimit(double y, double targetHue)
{
    auto [left, right] = bisectToSegment(y, targetHue);
    double leftHue = hueOf(left);
    for (int axis = 0; axis < 3; ++axis) {
        if (left[axis] == right[axis])
            continue;
        double lPlane = -1;
        double rPlane = 255;
        if (left[axis] < right[axis]) {
            lPlane = criticalPlaneBelow(colorutils::trueDelinearized(left[axis]));
            rPlane = criticalPlaneAbove(colorutils::trueDelinearized(right[axis]));
        } else {
            lPlane = criticalPlaneAbove(colorutils::trueDelinearized(left[axis]));
            rPlane = criticalPlaneBelow(colorutils::trueDelinearized(right[axis]));
        }
        for (int i = 0; i < 8; ++i) {
            if (std::fabs(rPlane - lPlane) <= 1)
                break;
            const double mPlane = std::floor((lPlane + rPlane) / 2.0);
            const double planeCoordinate = criticalPlanes()[static_cast<size_t>(mPlane)];
            const Vec3 mid = setCoordinate(left, planeCoordinate, right, axis);
            const double midHue = hueOf(mid);
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    return {(left[0] + right[0]) / 2, (left[1] + right[1]) / 2, (left[2] + right[2]) / 2};
}

// Newton iteration on J for the colour of the given hue, chroma and luminance; 0 when it falls
// outside the sRGB cube (0 is never a valid answer: it has no alpha).
QRgb findResultByJ(double hueRadians, double chroma, double y)
{
    double j = std::sqrt(y) * 11.0;
    const ViewingConditions &vc = ViewingConditions::standard();
    const double tInnerCoeff = 1 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    for (int round = 0; round < 5; ++round) {
        const double jNormalized = j / 100.0;
        const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(jNormalized);
        const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
        const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
        const double p2 = ac / vc.nbb;
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
        const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
        const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
        const Vec3 linrgb = colorutils::multiply(
            {inverseChromaticAdaptation(rA), inverseChromaticAdaptation(gA), inverseChromaticAdaptation(bA)},
            kLinrgbFromScaledDiscount);
        if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0)
            return 0;
        const double fnj = kYFromLinrgb[0] * linrgb[0] + kYFromLinrgb[1] * linrgb[1] + kYFromLinrgb[2] * linrgb[2];
        if (fnj <= 0)
            return 0;
        if (round == 4 || std::fabs(fnj - y) < 0.002) {
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01)
                return 0;
            return colorutils::argbFromLinrgb(linrgb);
        }
        // Y grows roughly with J², so step J by half the relative error.
        j = j - (fnj - y) * j / (2 * fnj);
    }
    return 0;
}

} // namespace

QRgb HctSolver::solveToArgb(double hueDegrees, double chroma, double lstar)
{
    if (chroma < 0.0001 || lstar < 0.0001 || lstar > 99.9999)
        return colorutils::argbFromLstar(lstar);
    hueDegrees = colorutils::sanitizeDegrees(hueDegrees);
    const double hueRadians = hueDegrees / 180 * kPi;
    const double y = colorutils::yFromLstar(lstar);
    const QRgb exact = findResultByJ(hueRadians, chroma, y);
    if (exact != 0)
        return exact;
    return colorutils::argbFromLinrgb(bisectToLimit(y, hueRadians));
}
