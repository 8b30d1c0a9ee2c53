/*
 * Moves file writing onto a dedicated thread. FileChunkWriter stays on its owner's thread and
 * posts open, write and close requests as queued lambdas to a FileChunkWriterWorker living on its
 * own QThread. Because every request goes through that one queue, requests run in call order, so
 * writes issued right after requestOpen still run after the open. The worker reports each finished
 * request through done, delivered queued back to onDone, which updates pending bytes, confirmed
 * sizes, the first error and the digest, then emits progressed. An optional SHA-256 covers the
 * bytes already present when appending, then every chunk.
 */
#include "services/models/file_chunk_writer.h"

#include <QFile>

#include <openssl/evp.h>

#include <memory>

namespace {
// The op code carried by done tells onDone which request finished.
enum Op { opOpen, opWrite, opClose };
}

// Lives on the writer thread and owns the file there.
class FileChunkWriterWorker : public QObject
{
    Q_OBJECT

public:
    void open(const QString &path, bool append, bool hash)
    {
        m_file.setFileName(path);
        if (hash) {
            m_hash.reset(EVP_MD_CTX_new());
            EVP_DigestInit_ex(m_hash.get(), EVP_sha256(), nullptr);
            // The bytes already there (a resumed file) are read once, before the new ones.
            if (append && !hashExisting(path)) {
                // The file stays unopened, so every later write fails and reports the first write
                // error.
                Q_EMIT done(opOpen, 0, QStringLiteral("Cannot read ") + path);
                return;
            }
        }
        const bool ok = m_file.open(append ? (QIODevice::WriteOnly | QIODevice::Append)
                                          : (QIODevice::WriteOnly | QIODevice::Truncate));
        Q_EMIT done(opOpen, 0, ok ? QString() : m_file.errorString());
    }
    void write(const QByteArray &chunk)
    {
        // After a failure the rest is dropped; the caller is told once.
        if (m_failed)
            return;
        if (m_hash)
            EVP_DigestUpdate(m_hash.get(), chunk.constData(), size_t(chunk.size()));
        // A short or failed write sets m_failed, so the rest of the chunks are dropped and only
        // one write error is reported.
        if (m_file.write(chunk) != chunk.size()) {
            m_failed = true;
            Q_EMIT done(opWrite, 0, m_file.errorString().isEmpty() ? QStringLiteral("write failed") : m_file.errorString());
            return;
        }
        Q_EMIT done(opWrite, chunk.size(), QString());
    }
    void close()
    {
        QString error;
        // A flush error is kept; the close still happens and the digest is still computed.
        if (m_file.isOpen() && !m_file.flush())
            error = m_file.errorString();
        m_file.close();
        QByteArray digest;
        if (m_hash) {
            unsigned char md[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            EVP_DigestFinal_ex(m_hash.get(), md, &length);
            // A SHA-256 of 32 bytes gives 64 lower-case hex characters.
            digest = QByteArray(reinterpret_cast<const char *>(md), int(length)).toHex();
            m_hash.reset();
        }
        Q_EMIT done(opClose, 0, error, digest);
    }

Q_SIGNALS:
    void done(int op, qint64 bytes, QString error, QByteArray digest = {});

private:
    bool hashExisting(const QString &path)
    {
        QFile existing(path);
        // A file that does not exist yet has nothing to hash, so appending to it counts as
        // success.
        if (!existing.exists())
            return true;
        if (!existing.open(QIODevice::ReadOnly))
            return false;
        // Existing bytes are read in 1 MiB blocks; a read error returns false and a zero read ends
        // the loop.
        QByteArray block(1 << 20, Qt::Uninitialized);
        while (true) {
            const qint64 n = existing.read(block.data(), block.size());
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            EVP_DigestUpdate(m_hash.get(), block.constData(), size_t(n));
        }
    }

    struct HashFree
    {
        void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
    };

    QFile m_file;
    bool m_failed = false;
    std::unique_ptr<EVP_MD_CTX, HashFree> m_hash;
};

// The worker has no parent so it can be moved to the thread; the destructor deletes it by hand.
FileChunkWriter::FileChunkWriter()
    : m_worker(new FileChunkWriterWorker)
{
    m_worker->moveToThread(&m_thread);
    // Queued delivery runs onDone on the thread this object belongs to, never on the writer
    // thread.
    connect(m_worker, &FileChunkWriterWorker::done, this, &FileChunkWriter::onDone, Qt::QueuedConnection);
    m_thread.setObjectName(QStringLiteral("model file writer"));
    m_thread.start();
}

FileChunkWriter::~FileChunkWriter()
{
    // Posts a final close behind the queued work, stops the thread's loop and waits for it, so the
    // worker can be deleted here once it no longer runs.
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->close(); }, Qt::QueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete m_worker;
}

void FileChunkWriter::onDone(int op, qint64 bytes, QString error, QByteArray digest)
{
    if (op == opClose)
        m_digest = digest;
    // Only the first error is kept; later ones never replace it.
    if (!error.isEmpty() && m_error.isEmpty())
        m_error = error;
    if (op == opOpen)
        m_opened = true;
    else if (op == opClose)
        m_closed = true;
    else if (error.isEmpty()) {
        // Example: three queued 1 MiB chunks leave 3 MiB pending; the first confirmation lowers it
        // to 2 MiB and appends 1048576 to the confirmed list.
        m_pending -= bytes;
        m_confirmed.append(bytes);
    }
    Q_EMIT progressed();
}

void FileChunkWriter::requestOpen(const QString &path, bool append, bool hash)
{
    QMetaObject::invokeMethod(m_worker, [w = m_worker, path, append, hash] { w->open(path, append, hash); },
                              Qt::QueuedConnection);
}

void FileChunkWriter::write(QByteArray chunk)
{
    // Bytes count as pending from the moment they are queued, so pendingBytes covers both queued
    // chunks and the one being written.
    m_pending += chunk.size();
    QMetaObject::invokeMethod(m_worker, [w = m_worker, chunk = std::move(chunk)] { w->write(chunk); },
                              Qt::QueuedConnection);
}

void FileChunkWriter::requestClose()
{
    // Queued after every write, so it runs once they are done.
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->close(); }, Qt::QueuedConnection);
}

QList<qint64> FileChunkWriter::takeConfirmed()
{
    // Swapping empties the stored list, so each confirmed size is returned exactly once.
    QList<qint64> out;
    out.swap(m_confirmed);
    return out;
}

#include "file_chunk_writer.moc"
