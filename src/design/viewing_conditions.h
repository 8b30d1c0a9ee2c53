#pragma once

#include "design/color_utils.h"

// CAM16 viewing conditions. Material colour uses one fixed set: D65 white, an adapting
// luminance of a mid-grey (L* 50) page at 200 lux, an L* 50 background, average surround and no
// discounting of the illuminant.
struct ViewingConditions
{
    double n = 0;
    double aw = 0;
    double nbb = 0;
    double ncb = 0;
    double c = 0;
    double nc = 0;
    colorutils::Vec3 rgbD{};
    double fl = 0;
    double fLRoot = 0;
    double z = 0;

    static ViewingConditions make(const colorutils::Vec3 &whitePoint, double adaptingLuminance,
                                  double backgroundLstar, double surround, bool discountingIlluminant);
    // The standard conditions above, computed once.
    static const ViewingConditions &standard();
};
