// Draws Quillo's icon (a speech bubble holding a "Q" on the brand colour) and writes it as a
// multi-size Windows .ico: 16–48 px as 32-bit DIBs, 256 px as PNG, as Windows expects.
//   quillo_make_icon <out.ico>
#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <cstdio>

static QImage draw(int size)
{
    // ARGB32 is not premultiplied, so dib() can copy red, green, blue and alpha unchanged.
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QLinearGradient bg(0, 0, s, s);
    bg.setColorAt(0, QColor(0x6F, 0x92, 0xB1));
    bg.setColorAt(1, QColor(0x4A, 0x67, 0x82));
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    // Corner radius is 22% of the side, e.g. about 3.5 px at 16 px.
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.22, s * 0.22);

    // Speech bubble with a tail at the lower left.
    QPainterPath bubble;
    const QRectF body(s * 0.16, s * 0.16, s * 0.68, s * 0.56);
    bubble.addRoundedRect(body, s * 0.2, s * 0.2);
    QPainterPath tail;
    tail.moveTo(s * 0.28, s * 0.64);
    tail.lineTo(s * 0.22, s * 0.86);
    tail.lineTo(s * 0.46, s * 0.70);
    tail.closeSubpath();
    p.setBrush(QColor(0xFF, 0xFF, 0xFF));
    // Uniting the paths first gives the bubble and tail one outline, with no seam where they
    // overlap.
    p.drawPath(bubble.united(tail));

    // A "Q": a ring with a short stroke, in the brand colour.
    QPen ring(QColor(0x5C, 0x7C, 0x99), qMax(1.5, s * 0.075), Qt::SolidLine, Qt::RoundCap);
    p.setPen(ring);
    p.setBrush(Qt::NoBrush);
    const QPointF c = body.center();
    const qreal r = s * 0.16;
    p.drawEllipse(c, r, r * 0.9);
    p.drawLine(QPointF(c.x() + r * 0.35, c.y() + r * 0.35), QPointF(c.x() + r * 1.0, c.y() + r * 0.95));
    return img;
}

static QByteArray dib(const QImage &img)
{
    const int w = img.width(), h = img.height();
    QByteArray out;
    auto put32 = [&out](quint32 v) { char b[4]; qToLittleEndian(v, b); out.append(b, 4); };
    auto put16 = [&out](quint16 v) { char b[2]; qToLittleEndian(v, b); out.append(b, 2); };
    // The AND mask uses 1 bit per pixel with rows padded to 4 bytes: 24 px gives 4 bytes, 48 px
    // gives 8.
    const int maskStride = ((w + 31) / 32) * 4;
    // A 40-byte BITMAPINFOHEADER; the height is doubled because an icon DIB counts the colour rows
    // and the mask rows together.
    put32(40); put32(quint32(w)); put32(quint32(h * 2)); put16(1); put16(32); put32(0);
    // Image size is colour plus mask, e.g. 16 px: 16·16·4 + 4·16 = 1088 bytes.
    put32(quint32(w * h * 4 + maskStride * h)); put32(0); put32(0); put32(0); put32(0);
    // DIB rows are stored bottom-up, so the loop starts at the last scan line.
    for (int y = h - 1; y >= 0; --y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            // Pixels go out in the blue, green, red, alpha byte order a 32-bit DIB expects.
            const char px[4] = {char(qBlue(line[x])), char(qGreen(line[x])), char(qRed(line[x])), char(qAlpha(line[x]))};
            out.append(px, 4);
        }
    }
    out.append(QByteArray(maskStride * h, '\0')); // alpha carries transparency; the AND mask is empty
    return out;
}

int main(int argc, char **argv)
{
    // Created first so Qt's GUI classes are set up before any painting or PNG encoding.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <out.ico>\n", argv[0]);
        return 2;
    }
    const int sizes[] = {16, 24, 32, 48, 256};
    QList<QByteArray> images;
    for (int size : sizes) {
        const QImage img = draw(size);
        // Only the 256 px image is stored as PNG; the smaller sizes become DIBs.
        if (size == 256) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            img.save(&buffer, "PNG");
            images.append(png);
        } else {
            images.append(dib(img));
        }
    }
    QByteArray ico;
    auto put16 = [&ico](quint16 v) { char b[2]; qToLittleEndian(v, b); ico.append(b, 2); };
    auto put32 = [&ico](quint32 v) { char b[4]; qToLittleEndian(v, b); ico.append(b, 4); };
    // ICO header: reserved 0, type 1 for icon, then the image count.
    put16(0); put16(1); put16(quint16(images.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per image: 6 + 16·5 = 86.
    quint32 offset = 6 + 16 * quint32(images.size());
    for (qsizetype i = 0; i < images.size(); ++i) {
        // Works because images was filled in the same order as sizes.
        const int size = sizes[i];
        // A width or height byte of 0 means 256, since 256 does not fit in a byte; the palette
        // count and reserved bytes are 0.
        ico.append(char(size >= 256 ? 0 : size)).append(char(size >= 256 ? 0 : size)).append('\0').append('\0');
        put16(1); put16(32); put32(quint32(images[i].size())); put32(offset);
        offset += quint32(images[i].size());
    }
    for (const QByteArray &data : images)
        ico.append(data);
    QFile out(QString::fromLocal8Bit(argv[1]));
    // A short write is treated the same as a failed open.
    if (!out.open(QIODevice::WriteOnly) || out.write(ico) != ico.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
