#pragma once

// WCAG contrast ratios between tones (L*), and the tones that reach a ratio against another.
class Contrast
{
public:
    // 1.0 .. 21.0; tones are clamped to 0..100 first.
    static double ratioOfTones(double toneA, double toneB);
    static double ratioOfYs(double y1, double y2);
    // The tone lighter (darker) than `tone` with at least `ratio` against it (a little more, to
    // survive rounding to 8 bits), or -1 when none exists.
    static double lighter(double tone, double ratio);
    static double darker(double tone, double ratio);
    // As above, but white (black) when no tone reaches the ratio.
    static double lighterUnsafe(double tone, double ratio);
    static double darkerUnsafe(double tone, double ratio);
};
