#include "widgets/view_values.h"

#include <algorithm>
#include <cmath>

namespace viewvalues {

namespace {
// The primary green, orange and red of the Material Design colour palette, and its orange 800 as
// the "dark orange" of a middle rating.
constexpr QRgb materialGreen = 0xFF4CAF50;
constexpr QRgb materialOrange = 0xFFFF9800;
constexpr QRgb materialDarkOrange = 0xFFEF6C00;
constexpr QRgb materialRed = 0xFFF44336;
} // namespace

int percent(double value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<int>(std::round(value * 100.0));
}

double unitShare(double value)
{
    if (std::isnan(value))
        return 0.0;
    return std::clamp(value, 0.0, 1.0);
}

Band proximityBand(double score)
{
    if (score >= 0.7)
        return Band::high;
    if (score >= 0.4)
        return Band::middle;
    return Band::low;
}

QColor bandColor(Band band)
{
    switch (band) {
    case Band::high: return QColor::fromRgba(materialGreen);
    case Band::middle: return QColor::fromRgba(materialDarkOrange);
    case Band::low: break;
    }
    return QColor::fromRgba(materialRed);
}

QColor usageColor(double ratio)
{
    if (std::isnan(ratio))
        return QColor::fromRgba(materialRed);
    const double r = std::clamp(ratio, 0.0, 1.0);
    if (r < 0.6)
        return QColor::fromRgba(materialGreen);
    if (r < 0.85)
        return QColor::fromRgba(materialOrange);
    return QColor::fromRgba(materialRed);
}

} // namespace viewvalues
