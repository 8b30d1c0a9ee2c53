/*
 * Draws a blurred rounded-rectangle shadow under an item as a nine-patch node. blurredMask renders
 * a small rounded square for the clamped radius, blurs its alpha with repeated box passes and
 * caches the result per radius and spread. patchImage tints that mask with the shadow colour.
 * updatePaintNode uploads the tinted image as a texture only when radius, spread or colour change,
 * and stretches its one-pixel middle over the item. Every look setter emits lookChanged, which
 * schedules a repaint.
 */
#include "soft_shadow.h"

#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QQuickWindow>
#include <QSGNinePatchNode>
#include <QSGTexture>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// One pass of a box blur of the given radius over the alpha rows (or, transposed, columns).
void boxBlur(std::vector<int> &alpha, int size, int boxRadius, bool horizontal)
{
    // Copies each line first, so the sliding sum reads original values while the line is
    // overwritten.
    std::vector<int> line(size);
    const int width = 2 * boxRadius + 1;
    for (int a = 0; a < size; ++a) {
        const auto at = [&](int b) -> int & { return horizontal ? alpha[a * size + b] : alpha[b * size + a]; };
        for (int b = 0; b < size; ++b)
            line[b] = at(b);
        int sum = 0;
        // Values outside the image count as 0, so edges fade toward transparency.
        for (int b = -boxRadius; b <= boxRadius; ++b)
            sum += (b >= 0 && b < size) ? line[b] : 0;
        for (int b = 0; b < size; ++b) {
            // Each output is the integer mean of the window: with boxRadius 1 (width 3), the line
            // [0,0,255,0,0] becomes [0,85,85,85,0].
            at(b) = sum / width;
            const int leaving = b - boxRadius;
            const int entering = b + boxRadius + 1;
            // Slides the window by one: the value at b+boxRadius+1 enters and the value at
            // b-boxRadius leaves.
            sum += (entering < size ? line[entering] : 0) - (leaving >= 0 ? line[leaving] : 0);
        }
    }
}

} // namespace

SoftShadow::SoftShadow(QQuickItem *parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
    // Any look change schedules updatePaintNode.
    connect(this, &SoftShadow::lookChanged, this, &QQuickItem::update);
}

void SoftShadow::setLook(qreal &field, qreal value)
{
    // qFuzzyCompare skips near-equal values, so tiny changes from animations cause no repaint.
    if (qFuzzyCompare(field, value))
        return;
    field = value;
    Q_EMIT lookChanged();
}

void SoftShadow::setRadius(qreal radius) { setLook(m_radius, radius); }
void SoftShadow::setSpread(qreal spread) { setLook(m_spread, spread); }
void SoftShadow::setStrength(qreal strength) { setLook(m_strength, strength); }
void SoftShadow::setOffsetY(qreal offsetY) { setLook(m_offsetY, offsetY); }

void SoftShadow::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    Q_EMIT lookChanged();
}

void SoftShadow::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A move alone needs no repaint; a resize changes the node's bounds.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

namespace {

// The blurred shape's coverage for a radius and spread, made once each and shared (a colour that
// animates makes a new image every frame, so only the colourless part is kept).
QByteArray blurredMask(int radius, int spread)
{
    // updatePaintNode can run on the render thread, so calls to the shared cache are serialised.
    static QMutex lock;
    static QHash<quint32, QByteArray> made;
    const QMutexLocker locked(&lock);
    // Packs the low 16 bits of radius and spread into one key, so radius 8 and spread 10 give (8
    // << 16) | 10.
    const quint32 key = (quint32(quint16(radius)) << 16) | quint16(spread);
    if (const auto found = made.constFind(key); found != made.cend())
        return *found;

    // The square holds the rounded shape plus a spread-wide margin on each side: radius 8 and
    // spread 10 give 37 by 37 pixels.
    const int size = 2 * (spread + radius) + 1;
    QImage shape(size, size, QImage::Format_ARGB32_Premultiplied);
    shape.fill(Qt::transparent);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        // A 2r+1 square with corner radius r leaves a one-pixel straight middle, which is the
        // strip the nine-patch stretches.
        painter.drawRoundedRect(QRectF(spread, spread, 2 * radius + 1, 2 * radius + 1), radius, radius);
    }
    std::vector<int> alpha(size_t(size) * size);
    for (int y = 0; y < size; ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(shape.constScanLine(y));
        for (int x = 0; x < size; ++x)
            alpha[size_t(y) * size + x] = qAlpha(row[x]);
    }
    // Three box passes each way come close to a Gaussian; one of sigma spread / 2.5 has all but
    // a trace of it inside the spread.
    if (spread > 0) {
        // Spread 10 gives box radius 4, while spread 1 rounds 0.4 to 0 and is raised to 1.
        const int boxRadius = std::max(1, int(std::lround(spread * 0.4)));
        for (int pass = 0; pass < 3; ++pass) {
            boxBlur(alpha, size, boxRadius, true);
            boxBlur(alpha, size, boxRadius, false);
        }
    }
    QByteArray mask(size * size, Qt::Uninitialized);
    // Blurred values stay within 0 to 255, so each fits one byte.
    std::transform(alpha.cbegin(), alpha.cend(), mask.begin(), [](int a) { return char(uchar(a)); });
    made.insert(key, mask);
    return mask;
}

} // namespace

QImage SoftShadow::patchImage(int radius, int spread, QRgb colour)
{
    const QByteArray mask = blurredMask(radius, spread);
    const int size = 2 * (spread + radius) + 1;
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size; ++x) {
            // Scales coverage by the colour's alpha: a mask byte of 128 and alpha 200 give 128 *
            // 200 / 255 = 100.
            const int a = uchar(mask.at(y * size + x)) * qAlpha(colour) / 255;
            // The format is premultiplied, so each pixel is premultiplied after its alpha is set.
            row[x] = qPremultiply(qRgba(qRed(colour), qGreen(colour), qBlue(colour), a));
        }
    }
    return image;
}

QSGNode *SoftShadow::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    // The node from the previous frame, or null on the first.
    auto *node = static_cast<QSGNinePatchNode *>(oldNode);
    QColor colour = m_color;
    // Strength scales the colour's alpha and is clamped: alpha 0.5 with strength 0.6 gives 0.3,
    // and strength 3 gives 1.
    colour.setAlphaF(std::clamp(m_color.alphaF() * m_strength, 0.0, 1.0));
    if (width() <= 0 || height() <= 0 || colour.alpha() == 0 || !window()) {
        // Returning null removes the shadow from the scene, and a later visible frame builds a new
        // node and texture.
        delete node;
        return nullptr;
    }
    // The shape's corners cannot be rounder than half its shorter side.
    const int radius = int(std::lround(std::clamp(m_radius, 0.0, std::min(width(), height()) / 2)));
    const int spread = std::max(0, int(std::lround(m_spread)));
    const NodeLook look{radius, spread, colour.rgba()};
    // The texture is rebuilt only when the node is new or the look differs from the one last
    // uploaded.
    if (!node || look != m_nodeLook) {
        if (!node)
            node = window()->createNinePatchNode();
        // The node owns its texture and drops the one it had.
        QSGTexture *texture = window()->createTextureFromImage(patchImage(radius, spread, colour.rgba()));
        // Linear filtering smooths the stretched middle strip.
        texture->setFiltering(QSGTexture::Linear);
        node->setTexture(texture);
        m_nodeLook = look;
    }
    const qreal border = spread + radius;
    // Extends the item by spread on every side and moves the shadow down by offsetY: a 100 by 40
    // item with spread 10 gets a 120 by 60 rectangle starting at (-10, -10 + offsetY).
    node->setBounds(QRectF(-spread, -spread + m_offsetY, width() + 2 * spread, height() + 2 * spread));
    // Texture pixels map one to one onto item units, matching the padding given in item units.
    node->setDevicePixelRatio(1);
    // Padding of spread + radius keeps the corners and edges unstretched, which leaves only the
    // one-pixel middle of the texture to stretch.
    node->setPadding(border, border, border, border);
    node->update();
    return node;
}
