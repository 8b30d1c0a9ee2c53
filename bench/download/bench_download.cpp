// Model-file transfer speed: our resumable downloader against `curl -o`, the same 256 MB file from
// the same nginx on 127.0.0.1, interleaved runs; ours hashes the file (SHA-256) while it arrives.
// Prints per-run figures, medians, the peak RSS growth of this process while it downloads, the
// bytes fetched again when a transfer killed at half-way is resumed, and last "ratio: X" = our median throughput / curl's.
//
//   bench_download [runs=5] [megabytes=256] [output folder=system temp]
//
// With the output on a disk both sides mostly measure the disk; a tmpfs folder (/dev/shm)
// measures the transfer itself.

#include "services/models/model_download_exception.h"
#include "services/models/model_downloader.h"
#include "nginx_server.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

qint64 statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Resets the peak-RSS mark so VmHWM measures from now on (Linux 4.0+).
void resetPeakRss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    const qsizetype n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Fetch
{
    bool ok = false;
    QString error;
};

QCoro::Task<Fetch> fetchOnce(const ModelDownloader &downloader, QString url, QString path, qint64 size,
                             QByteArray sha256)
{
    Fetch out;
    double last = 0;
    try {
        out.ok = co_await downloader.downloadResumable(url, path, size, [&](double f) { last = f; }, sha256);
    } catch (const ModelDownloadException &e) {
        out.error = e.message();
    }
    co_return out;
}

// The file is hashed while it arrives and checked against sha256.
Fetch fetch(QString url, QString path, qint64 size, QByteArray sha256)
{
    const ModelDownloader downloader;
    return QCoro::waitFor(fetchOnce(downloader, url, path, size, sha256));
}

// Child mode: one transfer, to be killed by the parent half-way.
int childFetch(const QStringList &args)
{
    const Fetch f = fetch(args[2], args[3], args[4].toLongLong(), args[5].toLatin1());
    return f.ok ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--fetch"))
        return childFetch(args);

    const int runs = std::max(1, args.value(1, QStringLiteral("5")).toInt());
    const qint64 size = qint64(std::max(1, args.value(2, QStringLiteral("256")).toInt())) << 20;
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty() || !NginxServer::available()) {
        std::fprintf(stderr, "needs curl and nginx\n");
        return 2;
    }

    QTemporaryDir www;
    QTemporaryDir out(args.size() > 3 ? args[3] + QStringLiteral("/bench_download-XXXXXX") : QDir::tempPath() + QStringLiteral("/bench_download-XXXXXX"));
    {
        QFile big(www.path() + QStringLiteral("/big.bin"));
        big.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, Qt::Uninitialized);
        QRandomGenerator gen(7);
        for (qint64 done = 0; done < size; done += block.size()) {
            gen.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            big.write(block.constData(), std::min<qint64>(block.size(), size - done));
        }
    }
    QByteArray sha256;
    {
        QFile big(www.path() + QStringLiteral("/big.bin"));
        big.open(QIODevice::ReadOnly);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&big);
        sha256 = hash.result().toHex();
    }
    NginxServer nginx(www.path());
    const QString error = nginx.start();
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 2;
    }
    const QString url = nginx.origin() + QStringLiteral("/big.bin");
    const QString ours = out.path() + QStringLiteral("/ours.bin");
    const QString theirs = out.path() + QStringLiteral("/curl.bin");
    const double mb = double(size) / (1 << 20);

    auto runOurs = [&](qint64 *rssGrowthKb) -> double {
        QFile::remove(ours);
        resetPeakRss();
        const qint64 baseKb = statusKb("VmRSS:");
        QElapsedTimer t;
        t.start();
        const Fetch f = fetch(url, ours, size, sha256);
        const double secs = t.nsecsElapsed() / 1e9;
        *rssGrowthKb = statusKb("VmHWM:") - baseKb;
        if (!f.ok || QFileInfo(ours).size() != size) {
            std::fprintf(stderr, "our transfer failed: %s\n", qPrintable(f.error));
            std::exit(1);
        }
        return mb / secs;
    };
    auto runCurl = [&]() -> double {
        QFile::remove(theirs);
        QProcess p;
        QElapsedTimer t;
        t.start();
        p.start(curl, {QStringLiteral("-s"), QStringLiteral("-o"), theirs, url});
        p.waitForFinished(-1);
        const double secs = t.nsecsElapsed() / 1e9;
        if (p.exitCode() != 0 || QFileInfo(theirs).size() != size) {
            std::fprintf(stderr, "curl failed\n");
            std::exit(1);
        }
        return mb / secs;
    };

    // Warm the page cache and both paths once; not counted.
    qint64 ignored = 0;
    runOurs(&ignored);
    runCurl();

    QList<double> oursMbps, curlMbps;
    qint64 peakGrowthKb = 0;
    for (int i = 0; i < runs; ++i) {
        qint64 growth = 0;
        double a = 0, b = 0;
        if (i % 2 == 0) {
            a = runOurs(&growth);
            b = runCurl();
        } else {
            b = runCurl();
            a = runOurs(&growth);
        }
        oursMbps << a;
        curlMbps << b;
        peakGrowthKb = std::max(peakGrowthKb, growth);
        std::printf("run %d: ours %.0f MB/s, curl %.0f MB/s, our RSS growth %.1f MB\n", i + 1, a, b, growth / 1024.0);
        std::fflush(stdout);
    }
    QFile::remove(theirs);

    // Resume: a child process fetches the file and is killed once half of it is on disk; then
    // the same call resumes it, and nginx's log tells how many bytes crossed the wire again.
    QFile::remove(ours);
    QProcess child;
    child.start(app.applicationFilePath(), {QStringLiteral("--fetch"), url, ours, QString::number(size), QString::fromLatin1(sha256)});
    child.waitForStarted();
    const QString oursPart = ModelDownloader::partPath(ours);
    while (child.state() == QProcess::Running && QFileInfo(oursPart).size() < size / 2)
        QThread::usleep(500);
    child.kill();
    child.waitForFinished();
    const qint64 have = QFileInfo(oursPart).size();
    const qsizetype mark = nginx.accessLog().size();
    const Fetch resumed = fetch(url, ours, size, sha256);
    const QStringList log = nginx.accessLog().mid(mark);
    const qint64 again = log.isEmpty() ? -1 : log.last().section(QLatin1Char('|'), 3, 3).toLongLong();
    auto sameBytes = [](const QString &a, const QString &b) {
        QFile fa(a), fb(b);
        if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly) || fa.size() != fb.size())
            return false;
        while (!fa.atEnd()) {
            if (fa.read(1 << 20) != fb.read(1 << 20))
                return false;
        }
        return true;
    };
    const bool intact = resumed.ok && sameBytes(ours, www.path() + QStringLiteral("/big.bin"));

    const double ourMedian = median(oursMbps);
    const double curlMedian = median(curlMbps);
    std::printf("file: %.0f MB from nginx on 127.0.0.1 into %s, %d interleaved runs\n", mb, qPrintable(out.path()), runs);
    std::printf("median ours (ModelDownloader::downloadResumable): %.0f MB/s\n", ourMedian);
    std::printf("median curl -o: %.0f MB/s\n", curlMedian);
    std::printf("peak RSS growth while downloading: %.1f MB\n", peakGrowthKb / 1024.0);
    std::printf("resume after kill at %.1f%% on disk: fetched %.1f%% of the file again (%lld bytes, range %s, file %s)\n",
                100.0 * have / size, 100.0 * again / size, (long long)again,
                qPrintable(log.isEmpty() ? QStringLiteral("?") : log.last().section(QLatin1Char('|'), 1, 1)),
                intact ? "byte-identical" : "BROKEN");
    std::printf("ratio: %.3f\n", ourMedian / curlMedian);
    return intact ? 0 : 1;
}
