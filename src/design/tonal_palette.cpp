#include "design/tonal_palette.h"

#include <cmath>
#include <map>

namespace {

// The chroma the gamut allows at each integer tone for one hue, asked for lazily.
class MaxChroma
{
public:
    explicit MaxChroma(double hue)
        : m_hue(hue)
    {
    }

    double at(int tone)
    {
        auto it = m_cache.find(tone);
        if (it == m_cache.end())
            it = m_cache.emplace(tone, Hct::from(m_hue, 200.0, tone).chroma()).first;
        return it->second;
    }

private:
    double m_hue;
    std::map<int, double> m_cache;
};

// Binary search over integer tones for the one closest to 50 whose maximum chroma reaches the
// requested chroma (within 0.01). Maximum chroma rises and then falls with tone, so the search
// follows the slope while the chroma is insufficient.
Hct findKeyColor(double hue, double requestedChroma)
{
    constexpr int kPivotTone = 50;
    constexpr double kEpsilon = 0.01;
    MaxChroma maxChroma(hue);
    int lowerTone = 0;
    int upperTone = 100;
    while (lowerTone < upperTone) {
        const int midTone = (lowerTone + upperTone) / 2;
        const bool ascending = maxChroma.at(midTone) < maxChroma.at(midTone + 1);
        const bool sufficientChroma = maxChroma.at(midTone) >= requestedChroma - kEpsilon;
        if (sufficientChroma) {
            // Move towards the pivot from whichever end is farther from it.
            if (std::abs(lowerTone - kPivotTone) < std::abs(upperTone - kPivotTone)) {
                upperTone = midTone;
            } else {
                if (lowerTone == midTone)
                    return Hct::from(hue, requestedChroma, lowerTone);
                lowerTone = midTone;
            }
        } else if (ascending) {
            lowerTone = midTone + 1;
        } else {
            upperTone = midTone;
        }
    }
    return Hct::from(hue, requestedChroma, lowerTone);
}

} // namespace

TonalPalette::TonalPalette(double hue, double chroma, Hct keyColor)
    : m_hue(hue)
    , m_chroma(chroma)
    , m_keyColor(keyColor)
{
}

TonalPalette TonalPalette::fromHueAndChroma(double hue, double chroma)
{
    return TonalPalette(hue, chroma, findKeyColor(hue, chroma));
}

QRgb TonalPalette::tone(double tone) const
{
    return Hct::from(m_hue, m_chroma, tone).toArgb();
}
