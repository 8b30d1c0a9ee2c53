#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>

// The source an output stream pulls from: PCM appended sound after sound, read back in order.
// When nothing is queued it reads as silence, so the stream never runs dry between two sounds and
// a sound appended later follows on in the same stream. Reads are whole frames.
class PcmStreamDevice : public QIODevice
{
    Q_OBJECT
public:
    explicit PcmStreamDevice(QObject *parent = nullptr);

    // The frame size of the stream (bytes per sample × channels); appended data is cut to whole
    // frames.
    void setFrameBytes(int bytes);
    // Queues PCM behind what is queued; returns the stream position right after its last byte.
    qint64 append(const QByteArray &pcm);
    // Drops everything queued.
    void clear();

    // Bytes read so far, silence included: the position in the stream.
    qint64 position() const { return m_readTotal; }
    // Bytes queued and not yet read.
    qint64 queuedBytes() const { return m_queued; }

    bool isSequential() const override { return true; }
    bool atEnd() const override { return false; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    QList<QByteArray> m_chunks;
    qsizetype m_headOffset = 0; // bytes of m_chunks.first() already read
    qint64 m_queued = 0;
    qint64 m_readTotal = 0;
    int m_frameBytes = 1;
};
