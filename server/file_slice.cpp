/*
 * Presents one byte window of a file as a seekable, read-only QIODevice, and parses a single-range
 * HTTP Range header into inclusive bounds for such a window. Callers see positions from 0 to
 * length; each read seeks the underlying file again to offset plus position.
 */
#include "file_slice.h"

#include <algorithm>

FileSlice::FileSlice(const QString &path, qint64 offset, qint64 length, QObject *parent)
    : QIODevice(parent)
    , m_file(path)
    , m_offset(offset)
    , m_length(length)
{
}

bool FileSlice::open(OpenMode mode)
{
    // Write modes are refused. The file must open read-only and reach the window start before the
    // device counts as open.
    if ((mode & WriteOnly) || !m_file.open(QIODevice::ReadOnly) || !m_file.seek(m_offset))
        return false;
    return QIODevice::open(mode);
}

void FileSlice::close()
{
    m_file.close();
    QIODevice::close();
}

bool FileSlice::seek(qint64 pos)
{
    // The window's end (pos == length) is a valid position; anything beyond it is not.
    if (pos < 0 || pos > m_length || !m_file.seek(m_offset + pos))
        return false;
    return QIODevice::seek(pos);
}

qint64 FileSlice::readData(char *data, qint64 maxSize)
{
    // Returning -1 at the window end reports end of data to QIODevice.
    const qint64 left = m_length - pos();
    if (left <= 0)
        return -1;
    if (!m_file.seek(m_offset + pos()))
        return -1;
    // Never reads past the window, even when the file continues.
    return m_file.read(data, std::min(maxSize, left));
}

RangeRequest parseRange(const QByteArray &header, qint64 size)
{
    RangeRequest r;
    const QByteArray h = header.trimmed();
    if (!h.startsWith("bytes="))
        return r;
    const QByteArray rangeText = h.mid(6).trimmed();
    // Several ranges leave present false, so the caller serves the whole file.
    if (rangeText.contains(','))
        return r; // several ranges: answer the whole file
    const int dash = rangeText.indexOf('-');
    if (dash < 0)
        return r;
    bool okA = true, okB = true;
    const QByteArray a = rangeText.left(dash).trimmed();
    const QByteArray b = rangeText.mid(dash + 1).trimmed();
    const qint64 first = a.isEmpty() ? -1 : a.toLongLong(&okA);
    const qint64 last = b.isEmpty() ? -1 : b.toLongLong(&okB);
    // Rejects non-numbers, a bare "-" and reversed bounds such as "bytes=9-3".
    if (!okA || !okB || (a.isEmpty() && b.isEmpty()) || (first >= 0 && last >= 0 && last < first))
        return r;
    r.present = true;
    // With size 1000, "bytes=-200" gives 800..999 and "bytes=-5000" is clamped to 0..999.
    // "bytes=-0" is unsatisfiable, and so is any suffix of an empty file.
    if (first < 0) { // suffix: the last n bytes
        if (last <= 0 || size == 0) {
            r.unsatisfiable = true;
            return r;
        }
        r.range = ByteRange{std::max<qint64>(0, size - last), size - 1};
        return r;
    }
    if (first >= size) {
        r.unsatisfiable = true;
        return r;
    }
    // An end past the file is clipped: with size 1000, "bytes=500-2000" gives 500..999.
    r.range = ByteRange{first, last < 0 ? size - 1 : std::min(last, size - 1)};
    return r;
}
