#pragma once

#include <QColor>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <tuple>

// A soft shadow or glow behind a rounded shape the size of this item: the shape blurred, spreading
// `spread` pixels beyond the item. It is drawn as one nine-patch of a small blurred image (the blur
// made once per shape and shared), so a long list of cards pays a handful of textured quads per
// card and nothing while it stands still.
class SoftShadow : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    // The shape's corner radius.
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY lookChanged)
    // The shadow's colour; its alpha is multiplied by the strength.
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY lookChanged)
    // How far the blur reaches beyond the shape.
    Q_PROPERTY(qreal spread READ spread WRITE setSpread NOTIFY lookChanged)
    // The opacity where the shadow is densest.
    Q_PROPERTY(qreal strength READ strength WRITE setStrength NOTIFY lookChanged)
    // A downward offset, for a shadow cast from above.
    Q_PROPERTY(qreal offsetY READ offsetY WRITE setOffsetY NOTIFY lookChanged)

public:
    explicit SoftShadow(QQuickItem *parent = nullptr);

    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    qreal spread() const { return m_spread; }
    void setSpread(qreal spread);
    qreal strength() const { return m_strength; }
    void setStrength(qreal strength);
    qreal offsetY() const { return m_offsetY; }
    void setOffsetY(qreal offsetY);

    // The nine-patch image for a look: a rounded square of the given corner radius, blurred over
    // `spread` pixels, in the colour at the given opacity, with `spread + radius` pixels of border
    // on every side and one stretchable pixel between. The blur is made once per radius and
    // spread.
    static QImage patchImage(int radius, int spread, QRgb colour);

Q_SIGNALS:
    void lookChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void setLook(qreal &field, qreal value);

    qreal m_radius = 0;
    QColor m_color = Qt::black;
    qreal m_spread = 6;
    qreal m_strength = 0.25;
    qreal m_offsetY = 0;
    // What the paint node's texture shows (radius, spread, colour); used on the render thread.
    using NodeLook = std::tuple<int, int, QRgb>;
    NodeLook m_nodeLook{-1, -1, 0};
};
