/*
 * Encodes and decodes the worker's frames: a little-endian u32 body length, then a u16 field
 * count, each field as a u16 key length, the UTF-8 key, a one-byte kind and its value, then a u32
 * sample count and the float samples. encodeWorkerFrame builds a whole frame, while
 * WorkerFrameReader::next cuts complete frames out of its buffer and hands each body to
 * decodeWorkerBody. The typed getters read fields back and give the fallback when a value has the
 * wrong kind.
 */
#include "worker/worker_message.h"

#include <QtEndian>

#include <bit>
#include <cstring>

namespace {

// The encoder and decoder below both depend on these byte values.
enum Kind : quint8 { KindInteger = 1, KindNumber = 2, KindString = 3, KindBoolean = 4 };

template<typename T>
void put(QByteArray &out, T value)
{
    // Swapped before appending so the bytes are little-endian on any host; quint16 300 (0x012C)
    // becomes the bytes 0x2C 0x01.
    const T le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char *>(&le), sizeof le);
}

// Reads a body front to back; every read checks the bounds first.
class BodyCursor
{
public:
    // Holds a reference, so the cursor must not outlive the array it reads.
    explicit BodyCursor(const QByteArray &data) : m_data(data) {}

    template<typename T>
    bool get(T &value)
    {
        if (remaining() < qsizetype(sizeof(T)))
            return false;
        T raw;
        std::memcpy(&raw, m_data.constData() + m_pos, sizeof raw);
        value = qFromLittleEndian(raw);
        m_pos += sizeof raw;
        return true;
    }
    bool bytes(qsizetype n, QByteArray &value)
    {
        if (n < 0 || remaining() < n)
            return false;
        value = m_data.mid(m_pos, n);
        m_pos += n;
        return true;
    }
    // Returns a pointer into the body without copying; it stays valid only while that array lives.
    const char *take(qsizetype n)
    {
        if (n < 0 || remaining() < n)
            return nullptr;
        const char *p = m_data.constData() + m_pos;
        m_pos += n;
        return p;
    }
    qsizetype remaining() const { return m_data.size() - m_pos; }

private:
    const QByteArray &m_data;
    qsizetype m_pos = 0;
};

} // namespace

qint64 WorkerMessage::integer(const QString &key, qint64 fallback) const
{
    const QVariant v = fields.value(key);
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    // Strings are refused even when they parse, so "5" gives the fallback; a missing key fails the
    // conversion, while a boolean does convert, true to 1.
    return ok && v.typeId() != QMetaType::QString ? n : fallback;
}

double WorkerMessage::number(const QString &key, double fallback) const
{
    const QVariant v = fields.value(key);
    bool ok = false;
    const double n = v.toDouble(&ok);
    // Booleans are refused here as well, so a "speed" sent as true falls back instead of becoming
    // 1.0.
    return ok && v.typeId() != QMetaType::QString && v.typeId() != QMetaType::Bool ? n : fallback;
}

bool WorkerMessage::boolean(const QString &key) const
{
    const QVariant v = fields.value(key);
    // Only a real boolean true counts; a missing key, the integer 1 or the string "true" all give
    // false.
    return v.typeId() == QMetaType::Bool && v.toBool();
}

qint64 WorkerMessage::id() const
{
    const QVariant v = fields.value(QStringLiteral("id"));
    // Only integer kinds count, so an id sent as the double 3.0 gives -1; decoded integers arrive
    // as LongLong.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toLongLong();
    default:
        return -1;
    }
}

QByteArray encodeWorkerFrame(const WorkerMessage &message)
{
    // An empty result means the message cannot be framed: too many fields, an over-long key or an
    // unsupported value kind.
    if (message.fields.size() > 0xFFFF)
        return {};
    QByteArray out;
    out.reserve(64 + message.samples.size() * 4);
    // Written as a placeholder because the body size is only known once everything is appended.
    put<quint32>(out, 0); // length, patched below
    put<quint16>(out, quint16(message.fields.size()));
    for (auto it = message.fields.cbegin(); it != message.fields.cend(); ++it) {
        const QByteArray key = it.key().toUtf8();
        if (key.size() > 0xFFFF)
            return {};
        put<quint16>(out, quint16(key.size()));
        out.append(key);
        const QVariant &v = it.value();
        switch (v.typeId()) {
        case QMetaType::Bool:
            out.append(char(KindBoolean));
            out.append(char(v.toBool() ? 1 : 0));
            break;
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::Short:
            out.append(char(KindInteger));
            put<qint64>(out, v.toLongLong());
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            out.append(char(KindNumber));
            // Doubles travel as their raw bit pattern, so NaN and infinities survive the trip
            // unchanged.
            put<quint64>(out, std::bit_cast<quint64>(v.toDouble()));
            break;
        case QMetaType::QString: {
            const QByteArray text = v.toString().toUtf8();
            out.append(char(KindString));
            put<quint32>(out, quint32(text.size()));
            out.append(text);
            break;
        }
        default:
            return {}; // a programming error: only the four kinds travel
        }
    }
    put<quint32>(out, quint32(message.samples.size()));
    const qsizetype sampleBytes = message.samples.size() * qsizetype(sizeof(float));
    // The limit is on the body, so the four prefix bytes are left out: with 30 bytes built and
    // 1000 samples, 26 + 4000 = 4026 is checked.
    if (out.size() - 4 + sampleBytes > qsizetype(kMaxWorkerFrameBytes))
        return {};
    // On little-endian hosts the float array already has the wire layout and goes in with one
    // append; otherwise each float's bits are swapped one by one.
    if constexpr (std::endian::native == std::endian::little) {
        out.append(reinterpret_cast<const char *>(message.samples.constData()), sampleBytes);
    } else {
        for (float f : message.samples)
            put<quint32>(out, std::bit_cast<quint32>(f));
    }
    // The length excludes its own four bytes.
    qToLittleEndian<quint32>(quint32(out.size() - 4), out.data());
    return out;
}

// Takes a body without its length prefix; any short read, unknown kind or boolean byte other than
// 0 or 1 rejects the whole body.
std::optional<WorkerMessage> decodeWorkerBody(const QByteArray &body)
{
    BodyCursor in(body);
    WorkerMessage message;
    quint16 count = 0;
    if (!in.get(count))
        return std::nullopt;
    for (quint16 i = 0; i < count; ++i) {
        quint16 keySize = 0;
        QByteArray key;
        quint8 kind = 0;
        if (!in.get(keySize) || !in.bytes(keySize, key) || !in.get(kind))
            return std::nullopt;
        QVariant value;
        switch (kind) {
        case KindInteger: {
            qint64 n = 0;
            if (!in.get(n))
                return std::nullopt;
            value = QVariant::fromValue(n);
            break;
        }
        case KindNumber: {
            quint64 bits = 0;
            if (!in.get(bits))
                return std::nullopt;
            value = std::bit_cast<double>(bits);
            break;
        }
        case KindString: {
            quint32 size = 0;
            QByteArray text;
            if (!in.get(size) || !in.bytes(qsizetype(size), text))
                return std::nullopt;
            value = QString::fromUtf8(text);
            break;
        }
        case KindBoolean: {
            quint8 b = 0;
            if (!in.get(b) || b > 1)
                return std::nullopt;
            value = b == 1;
            break;
        }
        default:
            return std::nullopt;
        }
        message.fields.insert(QString::fromUtf8(key), value);
    }
    quint32 sampleCount = 0;
    // The sample count must account for exactly the bytes left, so trailing bytes and short sample
    // data both fail; a count of 3 needs 12 bytes.
    if (!in.get(sampleCount) || in.remaining() != qsizetype(sampleCount) * qsizetype(sizeof(float)))
        return std::nullopt;
    const char *raw = in.take(in.remaining());
    message.samples.resize(sampleCount);
    if constexpr (std::endian::native == std::endian::little) {
        if (sampleCount)
            std::memcpy(message.samples.data(), raw, sampleCount * sizeof(float));
    } else {
        for (quint32 i = 0; i < sampleCount; ++i)
            message.samples[i] = std::bit_cast<float>(qFromLittleEndian<quint32>(raw + i * 4));
    }
    return message;
}

std::optional<WorkerMessage> WorkerFrameReader::next()
{
    if (m_failed)
        return std::nullopt;
    const qsizetype available = m_buffer.size() - m_offset;
    // Fewer than four bytes is not an error, just a wait for more input.
    if (available < 4)
        return std::nullopt;
    const quint32 length = qFromLittleEndian<quint32>(m_buffer.constData() + m_offset);
    // An oversized length is treated as a broken stream rather than a wait, so a corrupt prefix
    // cannot make the reader buffer without limit.
    if (length > kMaxWorkerFrameBytes) {
        m_failed = true;
        return std::nullopt;
    }
    // A partial frame leaves the offset alone so the same prefix is read again on the next call.
    if (available - 4 < qsizetype(length))
        return std::nullopt;
    const QByteArray body = m_buffer.mid(m_offset + 4, length);
    m_offset += 4 + qsizetype(length);
    // Drop consumed bytes once they are the bigger part, so the buffer does not grow forever.
    if (m_offset > 4096 && m_offset * 2 > m_buffer.size()) {
        // Consuming 5000 of 8000 buffered bytes drops those 5000 and resets the offset to 0; 5000
        // of 12000 keeps them for now.
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    // The offset is already past this frame, but a bad body latches m_failed, after which every
    // call returns nullopt.
    auto message = decodeWorkerBody(body);
    if (!message)
        m_failed = true;
    return message;
}
