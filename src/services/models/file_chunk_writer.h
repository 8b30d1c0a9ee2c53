#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

class FileChunkWriterWorker;

// Writes a file on a thread of its own, so a slow disk never holds up the event loop. Chunks are
// queued with write() and confirmed in order; the caller keeps the queue short (pendingBytes) and
// learns of each confirmed chunk through takeConfirmed(), prompted by the progressed() signal.
// Nothing here waits: the owner's loop watches progressed() and reads the state, so the coroutine
// that drives a transfer is never resumed from inside this object's own events (it may free it).
class FileChunkWriter : public QObject
{
    Q_OBJECT

public:
    FileChunkWriter();
    // Waits for the write in progress (at most one chunk) so the file is closed when this returns.
    ~FileChunkWriter() override;

    // Opens for appending, or for writing from the start (truncating); isOpened() when done.
    // With hash, the SHA-256 of the whole file (the bytes already there when appending, then every
    // chunk as it is written) is ready in digest() once the file is closed.
    void requestOpen(const QString &path, bool append, bool hash = false);
    void write(QByteArray chunk);
    // After every queued chunk: flush and close; isClosed() when done.
    void requestClose();

    bool isOpened() const { return m_opened; }
    bool isClosed() const { return m_closed; }

    qint64 pendingBytes() const { return m_pending; }
    // Sizes of the chunks written since the last call, in order.
    QList<qint64> takeConfirmed();
    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }
    // Lower-case hex SHA-256 of the closed file; empty when no hash was asked for.
    QByteArray digest() const { return m_digest; }

Q_SIGNALS:
    // A chunk was written, or the file was opened or closed (or failed).
    void progressed();

private:
    void onDone(int op, qint64 bytes, QString error, QByteArray digest);

    QThread m_thread;
    FileChunkWriterWorker *m_worker;
    qint64 m_pending = 0;
    QList<qint64> m_confirmed;
    QString m_error;
    QByteArray m_digest;
    bool m_opened = false;
    bool m_closed = false;
};
