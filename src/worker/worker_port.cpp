/*
 * Carries WorkerMessage frames over two raw file descriptors from the worker's side. Both send and
 * receive move bytes through transferAll, which loops until the whole buffer has moved. fromStdio
 * builds the port over stdin and stdout after moving the app's pipe off fd 1. receive reads the
 * four-byte little-endian length, then the body, and hands it to decodeWorkerBody; send writes
 * what encodeWorkerFrame produces.
 */
#include "worker/worker_port.h"

#include <QCoreApplication>
#include <QtEndian>

#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define quillo_read _read
#define quillo_write _write
#define quillo_dup _dup
#define quillo_dup2 _dup2
#define quillo_getpid _getpid
#else
#include <unistd.h>
#define quillo_read ::read
#define quillo_write ::write
#define quillo_dup ::dup
#define quillo_dup2 ::dup2
#define quillo_getpid ::getpid
#endif

namespace {

// Moves `size` bytes through `io(done, chunk)` (a read or a write of at most `chunk` bytes at
// offset `done`, returning the count moved), retrying on interruption. False at end of input or
// on an error.
template<typename Io>
bool transferAll(qsizetype size, Io io)
{
    qsizetype done = 0;
    while (done < size) {
        // Each pass moves at most 2^30 bytes so the count fits the unsigned size the read and
        // write calls take; a 3 GiB buffer would take three passes.
        const unsigned chunk = unsigned(qMin<qsizetype>(size - done, 1 << 30));
        const auto n = io(done, chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // A read returning 0 is end of input, so a frame cut off by a closed pipe fails instead of
        // looping forever.
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

WorkerPort WorkerPort::fromStdio()
{
#ifdef _WIN32
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
#endif
    std::fflush(stdout);
    // Keep the pipe to the app on a private descriptor and point fd 1 at stderr.
    int out = quillo_dup(1);
    // If dup fails, frames go to fd 1 itself and stdout is left unredirected.
    if (out < 0)
        out = 1;
    else
        quillo_dup2(2, 1);
#ifdef _WIN32
    _setmode(out, _O_BINARY);
#endif
    return WorkerPort(0, out);
}

bool WorkerPort::readExactly(char *data, qsizetype size)
{
    return transferAll(size, [&](qsizetype done, unsigned chunk) { return quillo_read(m_readFd, data + done, chunk); });
}

std::optional<WorkerMessage> WorkerPort::receive()
{
    char prefix[4];
    if (!readExactly(prefix, 4))
        return std::nullopt;
    const quint32 length = qFromLittleEndian<quint32>(prefix);
    // The length is checked before the body is allocated, so a corrupt prefix is refused instead
    // of allocated.
    if (length > kMaxWorkerFrameBytes)
        return std::nullopt;
    QByteArray body(qsizetype(length), Qt::Uninitialized);
    if (!readExactly(body.data(), body.size()))
        return std::nullopt;
    return decodeWorkerBody(body);
}

bool WorkerPort::send(const WorkerMessage &message)
{
    const QByteArray frame = encodeWorkerFrame(message);
    // An empty frame means encodeWorkerFrame refused the message, so nothing is written.
    if (frame.isEmpty())
        return false;
    return transferAll(frame.size(), [&](qsizetype done, unsigned chunk) {
        return quillo_write(m_writeFd, frame.constData() + done, chunk);
    });
}

bool WorkerPort::sendPort()
{
    return send(WorkerMessage({{QStringLiteral("status"), QStringLiteral("port")},
                               {QStringLiteral("pid"), qint64(quillo_getpid())}}));
}

bool WorkerPort::sendReady()
{
    return send(WorkerMessage({{QStringLiteral("status"), QStringLiteral("ready")}}));
}

bool WorkerPort::sendError(const QString &detail)
{
    return send(WorkerMessage({{QStringLiteral("status"), QStringLiteral("error")},
                               {QStringLiteral("detail"), detail}}));
}
