/*
 * Builds a light Material scheme from a seed. tonalSpot makes five tonal palettes from the seed's
 * hue plus a fixed error palette. roleSpecs gives each MaterialRole a palette, a starting tone, an
 * optional background role and a contrast curve. tone() computes a role's tone on first request
 * and caches it in m_tones. computeTone first resolves the background role through tone(), so
 * roles form chains that end at roles with no background. Both roles of a ToneDeltaPair are solved
 * together, and text on the fixed roles is checked against two backgrounds; argb reads the final
 * tone from the role's palette.
 */
#include "design/dynamic_scheme.h"

#include "design/color_utils.h"
#include "design/contrast.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using Palette = DynamicScheme::Palette;
using Role = MaterialRole;

// A contrast ratio (or tone) for each contrast level; in-between levels interpolate linearly.
struct ContrastCurve
{
    // The values at contrast levels -1, 0, 0.5 and 1, in that order.
    double low;
    double normal;
    double medium;
    double high;

    // Example: kText (4.5, 7, 11, 21) at level 0.25 is halfway from normal to medium, 0.5·7 +
    // 0.5·11 = 9. Levels at or below -1, and at or above 1, take the end values.
    double get(double level) const
    {
        auto lerp = [](double start, double stop, double amount) {
            return (1.0 - amount) * start + amount * stop;
        };
        if (level <= -1.0)
            return low;
        if (level < 0.0)
            return lerp(low, normal, (level - (-1)) / 1);
        if (level < 0.5)
            return lerp(normal, medium, (level - 0) / 0.5);
        if (level < 1.0)
            return lerp(medium, high, (level - 0.5) / 0.5);
        return high;
    }
};

// Two roles drawn next to each other (a container and its accent) whose tones must stay `delta`
// apart. `a` is the role that stays nearer the background in a light scheme.
struct ToneDeltaPair
{
    Role a;
    Role b;
    double delta;
    // When true, a tone of b in the 50–59 band moves a to 49 and pulls b down with it, instead of
    // moving b alone.
    bool stayTogether;
};

using ToneFn = double (*)(const DynamicScheme &);

// How a role's tone is found: its palette and base tone, whether it is itself drawn on, the role
// or roles it must contrast with, the ratio curve, and the delta pair it belongs to.
struct RoleSpec
{
    Palette palette = Palette::neutral;
    ToneFn tone = nullptr;
    bool isBackground = false;
    std::optional<Role> background;
    std::optional<Role> secondBackground;
    ContrastCurve curve{};
    std::optional<ToneDeltaPair> pair;
};

// In a light scheme the deepest surface a colour may sit on is surfaceDim.
constexpr Role kHighestSurface = Role::surfaceDim;

// kText asks for 4.5:1 at reduced contrast and 7:1 at standard contrast; kContainer asks for no
// contrast (1:1) until the medium level.
constexpr ContrastCurve kText{4.5, 7, 11, 21};
constexpr ContrastCurve kContainerText{3, 4.5, 7, 11};
constexpr ContrastCurve kAccent{3, 4.5, 7, 7};
constexpr ContrastCurve kContainer{1, 1, 3, 4.5};

// The lambda captures nothing, so it converts to the ToneFn function pointer; (void)s avoids an
// unused-parameter warning for constant tones.
#define TONE(expr) [](const DynamicScheme &s) -> double { (void)s; return (expr); }

// A role that is only its palette at a tone.
RoleSpec plain(Palette p, ToneFn tone)
{
    RoleSpec r;
    r.palette = p;
    r.tone = tone;
    return r;
}

RoleSpec background(Palette p, ToneFn tone)
{
    RoleSpec r = plain(p, tone);
    r.isBackground = true;
    return r;
}

// A foreground role: computeTone moves its tone until it reaches the curve's ratio against bg.
RoleSpec on(Palette p, ToneFn tone, Role bg, ContrastCurve curve)
{
    RoleSpec r = plain(p, tone);
    r.background = bg;
    r.curve = curve;
    return r;
}

// A background role that also keeps contrast with the surfaces and belongs to a delta pair.
RoleSpec paired(Palette p, ToneFn tone, ContrastCurve curve, ToneDeltaPair pair)
{
    RoleSpec r = plain(p, tone);
    r.isBackground = true;
    // Every paired role measures contrast against surfaceDim, so its curve is checked against the
    // surfaceDim tone.
    r.background = kHighestSurface;
    r.curve = curve;
    r.pair = pair;
    return r;
}

RoleSpec onFixed(Palette p, ToneFn tone, Role fixedDim, Role fixed, ContrastCurve curve)
{
    // Text drawn on either fixed role: fixedDim is the main background, and fixed is checked as
    // the second one.
    RoleSpec r = on(p, tone, fixedDim, curve);
    r.secondBackground = fixed;
    return r;
}

const std::vector<RoleSpec> &roleSpecs()
{
    // Built on first use and indexed by enum value, so each spec must sit at its role's position.
    static const std::vector<RoleSpec> specs = [] {
        // In each container/accent pair the container is a, the role kept nearer the light
        // surface. The fixed pairs put fixed before fixedDim and set stayTogether.
        const ToneDeltaPair primaryPair{Role::primaryContainer, Role::primary, 10, false};
        const ToneDeltaPair secondaryPair{Role::secondaryContainer, Role::secondary, 10, false};
        const ToneDeltaPair tertiaryPair{Role::tertiaryContainer, Role::tertiary, 10, false};
        const ToneDeltaPair errorPair{Role::errorContainer, Role::error, 10, false};
        const ToneDeltaPair primaryFixedPair{Role::primaryFixed, Role::primaryFixedDim, 10, true};
        const ToneDeltaPair secondaryFixedPair{Role::secondaryFixed, Role::secondaryFixedDim, 10, true};
        const ToneDeltaPair tertiaryFixedPair{Role::tertiaryFixed, Role::tertiaryFixedDim, 10, true};

        // Filled first with a tone-0 neutral spec, so a role that set never reaches still has a
        // tone function for computeTone to call.
        std::vector<RoleSpec> v(kMaterialRoleCount, plain(Palette::neutral, TONE(0.0)));
        // A later set for the same role replaces the earlier one.
        auto set = [&v](Role role, RoleSpec spec) { v[static_cast<size_t>(role)] = spec; };

        set(Role::primaryPaletteKeyColor, plain(Palette::primary, TONE(s.palette(Palette::primary).keyColor().tone())));
        set(Role::secondaryPaletteKeyColor, plain(Palette::secondary, TONE(s.palette(Palette::secondary).keyColor().tone())));
        set(Role::tertiaryPaletteKeyColor, plain(Palette::tertiary, TONE(s.palette(Palette::tertiary).keyColor().tone())));
        set(Role::neutralPaletteKeyColor, plain(Palette::neutral, TONE(s.palette(Palette::neutral).keyColor().tone())));
        set(Role::neutralVariantPaletteKeyColor,
            plain(Palette::neutralVariant, TONE(s.palette(Palette::neutralVariant).keyColor().tone())));

        set(Role::background, background(Palette::neutral, TONE(98.0)));
        set(Role::onBackground, on(Palette::neutral, TONE(10.0), Role::background, {3, 3, 4.5, 7}));
        set(Role::surface, background(Palette::neutral, TONE(98.0)));
        set(Role::surfaceDim, background(Palette::neutral, TONE((ContrastCurve{87, 87, 80, 75}.get(s.contrastLevel())))));
        set(Role::surfaceBright, background(Palette::neutral, TONE(98.0)));
        set(Role::surfaceContainerLowest, background(Palette::neutral, TONE(100.0)));
        set(Role::surfaceContainerLow, background(Palette::neutral, TONE((ContrastCurve{96, 96, 96, 95}.get(s.contrastLevel())))));
        set(Role::surfaceContainer, background(Palette::neutral, TONE((ContrastCurve{94, 94, 92, 90}.get(s.contrastLevel())))));
        set(Role::surfaceContainerHigh, background(Palette::neutral, TONE((ContrastCurve{92, 92, 88, 85}.get(s.contrastLevel())))));
        set(Role::surfaceContainerHighest, background(Palette::neutral, TONE((ContrastCurve{90, 90, 84, 80}.get(s.contrastLevel())))));
        set(Role::onSurface, on(Palette::neutral, TONE(10.0), kHighestSurface, kText));
        set(Role::surfaceVariant, background(Palette::neutralVariant, TONE(90.0)));
        set(Role::onSurfaceVariant, on(Palette::neutralVariant, TONE(30.0), kHighestSurface, kContainerText));
        set(Role::inverseSurface, plain(Palette::neutral, TONE(20.0)));
        set(Role::inverseOnSurface, on(Palette::neutral, TONE(95.0), Role::inverseSurface, kText));
        set(Role::outline, on(Palette::neutralVariant, TONE(50.0), kHighestSurface, {1.5, 3, 4.5, 7}));
        set(Role::outlineVariant, on(Palette::neutralVariant, TONE(80.0), kHighestSurface, kContainer));
        set(Role::shadow, plain(Palette::neutral, TONE(0.0)));
        set(Role::scrim, plain(Palette::neutral, TONE(0.0)));
        set(Role::surfaceTint, background(Palette::primary, TONE(40.0)));

        set(Role::primary, paired(Palette::primary, TONE(40.0), kAccent, primaryPair));
        set(Role::onPrimary, on(Palette::primary, TONE(100.0), Role::primary, kText));
        set(Role::primaryContainer, paired(Palette::primary, TONE(90.0), kContainer, primaryPair));
        set(Role::onPrimaryContainer, on(Palette::primary, TONE(30.0), Role::primaryContainer, kContainerText));
        set(Role::inversePrimary, on(Palette::primary, TONE(80.0), Role::inverseSurface, kAccent));

        set(Role::secondary, paired(Palette::secondary, TONE(40.0), kAccent, secondaryPair));
        set(Role::onSecondary, on(Palette::secondary, TONE(100.0), Role::secondary, kText));
        set(Role::secondaryContainer, paired(Palette::secondary, TONE(90.0), kContainer, secondaryPair));
        set(Role::onSecondaryContainer, on(Palette::secondary, TONE(30.0), Role::secondaryContainer, kContainerText));

        set(Role::tertiary, paired(Palette::tertiary, TONE(40.0), kAccent, tertiaryPair));
        set(Role::onTertiary, on(Palette::tertiary, TONE(100.0), Role::tertiary, kText));
        set(Role::tertiaryContainer, paired(Palette::tertiary, TONE(90.0), kContainer, tertiaryPair));
        set(Role::onTertiaryContainer, on(Palette::tertiary, TONE(30.0), Role::tertiaryContainer, kContainerText));

        set(Role::error, paired(Palette::error, TONE(40.0), kAccent, errorPair));
        set(Role::onError, on(Palette::error, TONE(100.0), Role::error, kText));
        set(Role::errorContainer, paired(Palette::error, TONE(90.0), kContainer, errorPair));
        set(Role::onErrorContainer, on(Palette::error, TONE(30.0), Role::errorContainer, kContainerText));

        set(Role::primaryFixed, paired(Palette::primary, TONE(90.0), kContainer, primaryFixedPair));
        set(Role::primaryFixedDim, paired(Palette::primary, TONE(80.0), kContainer, primaryFixedPair));
        set(Role::onPrimaryFixed, onFixed(Palette::primary, TONE(10.0), Role::primaryFixedDim, Role::primaryFixed, kText));
        set(Role::onPrimaryFixedVariant,
            onFixed(Palette::primary, TONE(30.0), Role::primaryFixedDim, Role::primaryFixed, kContainerText));
        set(Role::secondaryFixed, paired(Palette::secondary, TONE(90.0), kContainer, secondaryFixedPair));
        set(Role::secondaryFixedDim, paired(Palette::secondary, TONE(80.0), kContainer, secondaryFixedPair));
        set(Role::onSecondaryFixed,
            onFixed(Palette::secondary, TONE(10.0), Role::secondaryFixedDim, Role::secondaryFixed, kText));
        set(Role::onSecondaryFixedVariant,
            onFixed(Palette::secondary, TONE(30.0), Role::secondaryFixedDim, Role::secondaryFixed, kContainerText));
        set(Role::tertiaryFixed, paired(Palette::tertiary, TONE(90.0), kContainer, tertiaryFixedPair));
        set(Role::tertiaryFixedDim, paired(Palette::tertiary, TONE(80.0), kContainer, tertiaryFixedPair));
        set(Role::onTertiaryFixed,
            onFixed(Palette::tertiary, TONE(10.0), Role::tertiaryFixedDim, Role::tertiaryFixed, kText));
        set(Role::onTertiaryFixedVariant,
            onFixed(Palette::tertiary, TONE(30.0), Role::tertiaryFixedDim, Role::tertiaryFixed, kContainerText));
        return v;
    }();
    return specs;
}

#undef TONE

const RoleSpec &specOf(Role role)
{
    // Relies on roleSpecs holding kMaterialRoleCount entries in enum order.
    return roleSpecs()[static_cast<size_t>(role)];
}

// Tones that round below 60 read best with light text on them.
bool tonePrefersLightForeground(double tone)
{
    // Rounds first, so 59.5 counts as 60 and prefers dark text, while 59.4 prefers light text.
    return colorutils::roundHalfUp(tone) < 60.0;
}

// The tone with at least `ratio` against bgTone, lighter or darker as suits the background.
double foregroundTone(double bgTone, double ratio)
{
    // The Unsafe variants always return a tone, white or black when the ratio is out of reach, and
    // the real ratios of the two candidates decide between them.
    const double lighterTone = Contrast::lighterUnsafe(bgTone, ratio);
    const double darkerTone = Contrast::darkerUnsafe(bgTone, ratio);
    const double lighterRatio = Contrast::ratioOfTones(lighterTone, bgTone);
    const double darkerRatio = Contrast::ratioOfTones(darkerTone, bgTone);
    // On a dark background the lighter tone wins if it meets the ratio or beats the darker one. It
    // also wins when both miss the ratio by a margin and differ by under 0.1.
    if (tonePrefersLightForeground(bgTone)) {
        const bool negligibleDifference =
            std::fabs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio && darkerRatio < ratio;
        return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligibleDifference ? lighterTone
                                                                                             : darkerTone;
    }
    // On a light background the darker tone wins unless it misses the ratio and the lighter one
    // gives strictly more contrast.
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darkerTone : lighterTone;
}

} // namespace

// The error palette is hue 25, chroma 84 whatever the seed, and takes index 5 to match
// Palette::error. The m_tones entries start empty.
DynamicScheme::DynamicScheme(Hct source, double contrastLevel, TonalPalette primary,
                             TonalPalette secondary, TonalPalette tertiary, TonalPalette neutral,
                             TonalPalette neutralVariant)
    : m_source(source)
    , m_contrastLevel(contrastLevel)
    , m_palettes{primary, secondary, tertiary, neutral, neutralVariant,
                 TonalPalette::fromHueAndChroma(25.0, 84.0)}
{
}

DynamicScheme DynamicScheme::tonalSpot(QRgb seed, double contrastLevel)
{
    const Hct source(seed);
    const double hue = source.hue();
    // Primary, secondary, neutral and neutral variant keep the seed's hue with chromas 36, 16, 6
    // and 8. Tertiary is turned 60 degrees, so seed hue 320 gives tertiary hue 20.
    return DynamicScheme(source, contrastLevel,
                         TonalPalette::fromHueAndChroma(hue, 36.0),
                         TonalPalette::fromHueAndChroma(hue, 16.0),
                         TonalPalette::fromHueAndChroma(colorutils::sanitizeDegrees(hue + 60.0), 24.0),
                         TonalPalette::fromHueAndChroma(hue, 6.0),
                         TonalPalette::fromHueAndChroma(hue, 8.0));
}

const TonalPalette &DynamicScheme::palette(Palette p) const
{
    return m_palettes[static_cast<size_t>(p)];
}

QRgb DynamicScheme::argb(MaterialRole role) const
{
    // Takes the palette from the spec and the tone from the adjusted, cached tone(), not from the
    // spec's base tone.
    return palette(specOf(role).palette).tone(tone(role));
}

double DynamicScheme::tone(MaterialRole role) const
{
    // The cache is mutable so const callers fill it. Palettes and contrastLevel are set only at
    // construction, so a cached tone stays valid. Background roles reached through computeTone are
    // cached as well.
    std::optional<double> &cached = m_tones[static_cast<size_t>(role)];
    if (!cached)
        cached = computeTone(role);
    return *cached;
}

double DynamicScheme::computeTone(MaterialRole role) const
{
    const RoleSpec &spec = specOf(role);
    // At negative levels the base tone is ignored, and the tone found by foregroundTone is always
    // used.
    const bool decreasingContrast = m_contrastLevel < 0;

    if (spec.pair) {
        // Light scheme: the pair's first role is the one nearer the surface, and the other one
        // expands away from it towards darker tones.
        const ToneDeltaPair &pair = *spec.pair;
        const RoleSpec &nearer = specOf(pair.a);
        const RoleSpec &farther = specOf(pair.b);
        const double delta = pair.delta;
        // Fixed at -1 for a light scheme: the farther role ends up darker than the nearer one.
        const double expansionDir = -1;
        // paired() always sets background, so this optional has a value whenever the spec has a
        // pair.
        const double bgTone = tone(*spec.background);

        const double nContrast = nearer.curve.get(m_contrastLevel);
        const double fContrast = farther.curve.get(m_contrastLevel);
        const double nInitialTone = nearer.tone(*this);
        // Each side keeps its base tone if that already meets its own curve's ratio against
        // surfaceDim; otherwise it takes the foreground tone for that ratio.
        double nTone = Contrast::ratioOfTones(bgTone, nInitialTone) >= nContrast
            ? nInitialTone : foregroundTone(bgTone, nContrast);
        const double fInitialTone = farther.tone(*this);
        double fTone = Contrast::ratioOfTones(bgTone, fInitialTone) >= fContrast
            ? fInitialTone : foregroundTone(bgTone, fContrast);
        if (decreasingContrast) {
            nTone = foregroundTone(bgTone, nContrast);
            fTone = foregroundTone(bgTone, fContrast);
        }

        // Keep the two tones at least delta apart, moving the farther one first.
        if ((fTone - nTone) * expansionDir < delta) {
            fTone = colorutils::clampDouble(0, 100, nTone + delta * expansionDir);
            if ((fTone - nTone) * expansionDir < delta)
                nTone = colorutils::clampDouble(0, 100, fTone - delta * expansionDir);
        }

        // Tones 50–59 suit neither light nor dark text: step out of that band.
        if (50 <= nTone && nTone < 60) {
            // The nearer tone goes to 49, and the farther one to at most 39, so the gap stays at
            // delta.
            nTone = 49;
            fTone = std::min(fTone, nTone + delta * expansionDir);
        } else if (50 <= fTone && fTone < 60) {
            if (pair.stayTogether) {
                nTone = 49;
                fTone = std::min(fTone, nTone + delta * expansionDir);
            } else {
                // An unlinked pair moves only the farther tone out of the band, to 49.
                fTone = 49;
            }
        }
        // Both roles of a pair run this same computation and each returns its own side, so the two
        // results agree without extra shared state.
        return role == pair.a ? nTone : fTone;
    }

    double answer = spec.tone(*this);
    if (!spec.background)
        return answer;

    // Resolving the background through tone() can recurse further, for example onPrimary to
    // primary to surfaceDim.
    const double bgTone = tone(*spec.background);
    const double desiredRatio = spec.curve.get(m_contrastLevel);
    // Example: onPrimary starts at 100 on primary at 40, a ratio of about 6.5, below kText's 7 at
    // level 0. foregroundTone finds no lighter tone that reaches 7, and black gives only about
    // 3.3, so it keeps 100.
    if (Contrast::ratioOfTones(bgTone, answer) < desiredRatio)
        answer = foregroundTone(bgTone, desiredRatio);
    if (decreasingContrast)
        answer = foregroundTone(bgTone, desiredRatio);
    if (spec.isBackground && 50 <= answer && answer < 60)
        answer = Contrast::ratioOfTones(49, bgTone) >= desiredRatio ? 49 : 60;

    if (spec.secondBackground) {
        // Text on either of two backgrounds (the fixed pair) must read on both.
        const double bgTone1 = bgTone;
        const double bgTone2 = tone(*spec.secondBackground);
        const double upper = std::max(bgTone1, bgTone2);
        const double lower = std::min(bgTone1, bgTone2);
        if (Contrast::ratioOfTones(upper, answer) >= desiredRatio
            && Contrast::ratioOfTones(lower, answer) >= desiredRatio)
            return answer;
        // Unlike the Unsafe variants these return -1 when out of range, hence the count of
        // available options below.
        const double lightOption = Contrast::lighter(upper, desiredRatio);
        const double darkOption = Contrast::darker(lower, desiredRatio);
        int available = 0;
        double onlyOption = 0;
        if (lightOption != -1) {
            ++available;
            onlyOption = lightOption;
        }
        if (darkOption != -1) {
            ++available;
            onlyOption = darkOption;
        }
        // If either background rounds below 60, the text goes light, with white as the fallback.
        // Otherwise the text takes the single available option, or the dark option with black as
        // the fallback. For example, primaryFixed at 90 and primaryFixedDim at 80 both take the
        // dark path.
        if (tonePrefersLightForeground(bgTone1) || tonePrefersLightForeground(bgTone2))
            return lightOption < 0 ? 100 : lightOption;
        if (available == 1)
            return onlyOption;
        return darkOption < 0 ? 0 : darkOption;
    }
    return answer;
}
