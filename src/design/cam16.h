#pragma once

#include "design/viewing_conditions.h"

#include <QRgb>

// A colour's appearance under CAM16: hue angle (degrees), chroma, lightness J and the other
// correlates. Material's HCT takes its hue and chroma from here.
struct Cam16
{
    double hue = 0;
    double chroma = 0;
    double j = 0;
    double q = 0;
    double m = 0;
    double s = 0;

    static Cam16 fromArgb(QRgb argb);
    static Cam16 fromArgb(QRgb argb, const ViewingConditions &vc);
    static Cam16 fromXyz(double x, double y, double z, const ViewingConditions &vc);
};
