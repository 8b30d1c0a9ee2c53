/*
 * A read-only QIODevice that an output stream pulls from. append queues whole-frame PCM chunks,
 * and readData hands them out in order, giving zeros when nothing is queued. m_readTotal counts
 * every byte read, silence included, so append can return the stream position at which the
 * appended sound will end.
 */
#include "platform/pcm_stream_device.h"

#include <algorithm>
#include <cstring>

PcmStreamDevice::PcmStreamDevice(QObject *parent)
    : QIODevice(parent)
{
}

void PcmStreamDevice::setFrameBytes(int bytes)
{
    // Zero or negative sizes become 1, so the modulo in append and readData never divides by zero.
    m_frameBytes = std::max(1, bytes);
}

qint64 PcmStreamDevice::append(const QByteArray &pcm)
{
    // A trailing partial frame is dropped: with 4-byte frames, 10 bytes keep 8.
    const qsizetype whole = pcm.size() - pcm.size() % m_frameBytes;
    if (whole > 0) {
        m_chunks.append(whole == pcm.size() ? pcm : pcm.left(whole));
        m_queued += whole;
    }
    // The end position is the bytes already read plus everything still queued, this chunk
    // included.
    const qint64 end = m_readTotal + m_queued;
    if (whole > 0)
        Q_EMIT readyRead();
    return end;
}

void PcmStreamDevice::clear()
{
    m_chunks.clear();
    m_headOffset = 0;
    m_queued = 0;
}

qint64 PcmStreamDevice::bytesAvailable() const
{
    // Silence is always there to read.
    return std::max<qint64>(m_queued, m_frameBytes) + QIODevice::bytesAvailable();
}

qint64 PcmStreamDevice::readData(char *data, qint64 maxSize)
{
    const qint64 wanted = maxSize - maxSize % m_frameBytes;
    if (wanted <= 0)
        return 0;
    qint64 copied = 0;
    // Silence is produced only when the queue is empty at the start of a read. With 8 bytes queued
    // and 16 wanted, the read returns 8 bytes and no padding.
    if (m_queued == 0) {
        std::memset(data, 0, size_t(wanted));
        copied = wanted;
    }
    while (copied < wanted && !m_chunks.isEmpty()) {
        const QByteArray &head = m_chunks.first();
        const qint64 n = std::min<qint64>(wanted - copied, head.size() - m_headOffset);
        std::memcpy(data + copied, head.constData() + m_headOffset, size_t(n));
        copied += n;
        m_headOffset += n;
        m_queued -= n;
        if (m_headOffset == head.size()) {
            m_chunks.removeFirst();
            m_headOffset = 0;
        }
    }
    m_readTotal += copied;
    return copied;
}

qint64 PcmStreamDevice::writeData(const char *, qint64)
{
    // Writes are refused; data enters only through append.
    return -1;
}
