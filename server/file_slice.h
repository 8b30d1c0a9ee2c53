#pragma once

#include <QFile>
#include <QIODevice>

// A read-only window [offset, offset + length) of a file, for answering a byte range without
// reading the whole file into memory.
class FileSlice : public QIODevice
{
public:
    FileSlice(const QString &path, qint64 offset, qint64 length, QObject *parent = nullptr);

    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }
    bool seek(qint64 pos) override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QFile m_file;
    qint64 m_offset;
    qint64 m_length;
};

// A "Range" header against a file of `size` bytes: the single range "bytes=a-b", "bytes=a-" or
// "bytes=-n". none when the header is absent or not understood (answer the whole file);
// `unsatisfiable` when it starts at or after the end.
struct ByteRange {
    qint64 first = 0;
    qint64 last = 0; // inclusive
};
struct RangeRequest {
    bool present = false;
    bool unsatisfiable = false;
    ByteRange range;
};
RangeRequest parseRange(const QByteArray &header, qint64 size);
