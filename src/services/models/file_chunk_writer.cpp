#include "services/models/file_chunk_writer.h"

#include <QFile>

namespace {
enum Op { opOpen, opWrite, opClose };
}

// Lives on the writer thread and owns the file there.
class FileChunkWriterWorker : public QObject
{
    Q_OBJECT

public:
    void open(const QString &path, bool append)
    {
        _file.setFileName(path);
        const bool ok = _file.open(append ? (QIODevice::WriteOnly | QIODevice::Append)
                                          : (QIODevice::WriteOnly | QIODevice::Truncate));
        Q_EMIT done(opOpen, 0, ok ? QString() : _file.errorString());
    }
    void write(const QByteArray &chunk)
    {
        // After a failure the rest is dropped; the caller is told once.
        if (_failed)
            return;
        if (_file.write(chunk) != chunk.size()) {
            _failed = true;
            Q_EMIT done(opWrite, 0, _file.errorString().isEmpty() ? QStringLiteral("write failed") : _file.errorString());
            return;
        }
        Q_EMIT done(opWrite, chunk.size(), QString());
    }
    void close()
    {
        QString error;
        if (_file.isOpen() && !_file.flush())
            error = _file.errorString();
        _file.close();
        Q_EMIT done(opClose, 0, error);
    }

Q_SIGNALS:
    void done(int op, qint64 bytes, QString error);

private:
    QFile _file;
    bool _failed = false;
};

FileChunkWriter::FileChunkWriter()
    : _worker(new FileChunkWriterWorker)
{
    _worker->moveToThread(&_thread);
    connect(_worker, &FileChunkWriterWorker::done, this, &FileChunkWriter::_onDone, Qt::QueuedConnection);
    _thread.setObjectName(QStringLiteral("model file writer"));
    _thread.start();
}

FileChunkWriter::~FileChunkWriter()
{
    QMetaObject::invokeMethod(_worker, [w = _worker] { w->close(); }, Qt::QueuedConnection);
    _thread.quit();
    _thread.wait();
    delete _worker;
}

void FileChunkWriter::_onDone(int op, qint64 bytes, QString error)
{
    if (!error.isEmpty() && _error.isEmpty())
        _error = error;
    if (op == opOpen)
        _opened = true;
    else if (op == opClose)
        _closed = true;
    else if (error.isEmpty()) {
        _pending -= bytes;
        _confirmed.append(bytes);
    }
    Q_EMIT progressed();
}

void FileChunkWriter::requestOpen(const QString &path, bool append)
{
    QMetaObject::invokeMethod(_worker, [w = _worker, path, append] { w->open(path, append); }, Qt::QueuedConnection);
}

void FileChunkWriter::write(QByteArray chunk)
{
    _pending += chunk.size();
    QMetaObject::invokeMethod(_worker, [w = _worker, chunk = std::move(chunk)] { w->write(chunk); },
                              Qt::QueuedConnection);
}

void FileChunkWriter::requestClose()
{
    // Queued after every write, so it runs once they are done.
    QMetaObject::invokeMethod(_worker, [w = _worker] { w->close(); }, Qt::QueuedConnection);
}

QList<qint64> FileChunkWriter::takeConfirmed()
{
    QList<qint64> out;
    out.swap(_confirmed);
    return out;
}

#include "file_chunk_writer.moc"
