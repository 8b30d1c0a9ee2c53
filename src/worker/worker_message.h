#pragma once

// The messages the app and a speech worker process exchange over the worker's stdin/stdout.
//
// A message is a map of string keys to values of four kinds (integer, number, string, boolean)
// plus at most one array of 32-bit float samples (audio in either direction).
//
// Frame on the wire (all integers little-endian):
//   u32 body length | body
//   body = u16 field count, fields…, u32 sample count, samples as IEEE float32
//   field = u16 key length, key (UTF-8), u8 kind, value
//   kind 1 integer: i64 | 2 number: f64 | 3 string: u32 length + UTF-8 | 4 boolean: u8 0/1

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <optional>

struct WorkerMessage
{
    // Values are qint64 (integers), double, QString or bool. Anything else is refused by
    // encodeWorkerFrame.
    QVariantMap fields;
    // The message's audio; empty when it carries none.
    QList<float> samples;

    WorkerMessage() = default;
    WorkerMessage(QVariantMap fields, QList<float> samples = {})
        : fields(std::move(fields)), samples(std::move(samples)) {}

    bool has(const QString &key) const { return fields.contains(key); }
    QString string(const QString &key) const { return fields.value(key).toString(); }
    qint64 integer(const QString &key, qint64 fallback = 0) const;
    double number(const QString &key, double fallback = 0.0) const;
    bool boolean(const QString &key) const; // true only for a boolean true
    QString cmd() const { return string(QStringLiteral("cmd")); }
    // The request id, or -1 when the message carries no integer "id".
    qint64 id() const;

    friend bool operator==(const WorkerMessage &, const WorkerMessage &) = default;
};
Q_DECLARE_METATYPE(WorkerMessage)

// Largest body accepted by either side: far above any speech segment or rendered sentence, and
// low enough that a corrupt length cannot make us allocate gigabytes.
inline constexpr quint32 kMaxWorkerFrameBytes = 64u * 1024u * 1024u;

// The whole frame (length prefix included). Returns an empty array if a value has an
// unsupported type or the body would exceed kMaxWorkerFrameBytes.
QByteArray encodeWorkerFrame(const WorkerMessage &message);

// Parses one body (without its length prefix). nullopt when it is malformed.
std::optional<WorkerMessage> decodeWorkerBody(const QByteArray &body);

// Cuts a byte stream into messages, whatever the sizes of the pieces it arrives in.
class WorkerFrameReader
{
public:
    void append(const QByteArray &bytes) { m_buffer.append(bytes); }
    // The next complete message, or nullopt when more bytes are needed or the stream is broken
    // (see failed()). After a failure the reader returns nothing more.
    std::optional<WorkerMessage> next();
    bool failed() const { return m_failed; }

private:
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    bool m_failed = false;
};
