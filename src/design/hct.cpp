/*
 * Stores an ARGB colour with its CAM16 hue and chroma and its L* tone; from() solves to ARGB, then
 * remeasures.
 */
#include "design/hct.h"

#include "design/cam16.h"
#include "design/color_utils.h"
#include "design/hct_solver.h"

Hct::Hct(QRgb argb)
    : m_argb(argb)
{
    const Cam16 cam = Cam16::fromArgb(argb);
    m_hue = cam.hue;
    m_chroma = cam.chroma;
    m_tone = colorutils::lstarFromArgb(argb);
}

Hct Hct::from(double hue, double chroma, double tone)
{
    return Hct(HctSolver::solveToArgb(hue, chroma, tone));
}
