#pragma once

#include <QByteArray>
#include <QList>

// Little-endian 16-bit PCM, as a microphone delivers it.
inline QByteArray pcmBytes(const QList<qint16> &samples)
{
    QByteArray out;
    for (qint16 s : samples) {
        out.append(char(s & 0xff));
        out.append(char((s >> 8) & 0xff));
    }
    return out;
}
