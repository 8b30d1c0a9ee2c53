#include "services/models/model_downloader.h"

#include "services/models/file_chunk_writer.h"
#include "services/models/http_file_receiver.h"
#include "services/models/model_download_exception.h"
#include "services/models/model_files.h"
#include "services/models/model_store.h"
#include "services/models/one_shot_client.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace {

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// A job is done when its file is present, and at its expected length where that decides.
bool isDone(const ModelDownloader::FileJob &job)
{
    return ModelStore::isComplete(job.path, job.lengthDecides ? job.size : -1);
}

// Overall progress of a run of files, one after another: by bytes when the missing files' sizes
// are known, by file count otherwise.
class RunProgress
{
public:
    RunProgress(qint64 totalBytes, qsizetype fileCount, const DownloadProgressCallback &onProgress)
        : m_total(totalBytes)
        , m_fileCount(double(fileCount))
        , m_onProgress(onProgress)
    {
    }

    // A file that is already complete counts as done at once.
    void skip(const QString &name)
    {
        ++m_done;
        report(m_total > 0 ? clamp01(double(m_doneBytes) / double(m_total)) : m_done / m_fileCount, name);
    }

    // Progress of the file being fetched, as a fraction of the whole run.
    FileProgressCallback forFile(qint64 size, const QString &name)
    {
        return [this, size, name](double fraction) {
            if (m_total > 0)
                report(clamp01((std::round(double(size) * fraction) + double(m_doneBytes)) / double(m_total)), name);
            else
                report((m_done + fraction) / m_fileCount, name);
        };
    }

    void finished(qint64 size)
    {
        ++m_done;
        m_doneBytes += size;
    }

private:
    void report(double value, const QString &name) const
    {
        if (m_onProgress)
            m_onProgress(value, name);
    }

    const qint64 m_total;
    const double m_fileCount;
    const DownloadProgressCallback &m_onProgress;
    int m_done = 0;
    qint64 m_doneBytes = 0;
};

// Whether a 206 answer continues the partial file: its Content-Range ("bytes START-END/TOTAL")
// must start exactly at the partial length and, where both are known, describe a file of the
// expected size.
bool contentRangeFits(const QByteArray &value, qint64 have, qint64 expected)
{
    const QByteArray v = value.trimmed();
    if (!v.startsWith("bytes "))
        return false;
    const qsizetype dash = v.indexOf('-');
    const qsizetype slash = v.indexOf('/');
    if (dash < 0 || slash < dash)
        return false;
    bool ok = false;
    const qint64 start = v.mid(6, dash - 6).trimmed().toLongLong(&ok);
    if (!ok || start != have)
        return false;
    const QByteArray total = v.mid(slash + 1).trimmed();
    if (total != "*" && expected > 0) {
        const qint64 t = total.toLongLong(&ok);
        if (!ok || t != expected)
            return false;
    }
    return true;
}

// The validator a later If-Range may carry: a strong ETag, else Last-Modified.
QByteArray strongValidator(const HttpFileReceiver &receiver)
{
    const QByteArray etag = receiver.header("ETag").trimmed();
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return receiver.header("Last-Modified").trimmed();
}

} // namespace

ModelDownloader::ModelDownloader()
    : ModelDownloader(Options{})
{
}

ModelDownloader::ModelDownloader(Options options)
    : m_options(options)
{
}

QCoro::Task<bool> ModelDownloader::downloadFiles(QList<FileJob> files, DownloadProgressCallback onProgress,
                                                 DownloadErrorCallback onError, const DownloadCancel *cancel) const
{
    const AliveGuard alive = m_lifetime.guard();
    qint64 total = 0;
    for (const FileJob &job : files) {
        if (!job.path.isEmpty() && !isDone(job))
            total += knownSizeOr0(job.size);
    }
    RunProgress progress(total, files.size(), onProgress);

    for (const FileJob &job : files) {
        if (job.path.isEmpty()) {
            // Only reachable with a manifest built by hand: never write outside the store.
            if (onError)
                onError(job.name, ModelDownloadException(QStringLiteral("Unsafe file name: ") + job.name).text());
            co_return false;
        }
        if (isDone(job)) {
            progress.skip(job.name);
            continue;
        }
        const FileProgressCallback fileProgress = progress.forFile(knownSizeOr0(job.size), job.name);
        bool ok = co_await downloadWithRetry(
            job.url, job.path, job.size,
            [&](const ModelDownloadException &e) {
                if (onError)
                    onError(job.name, e.text());
            },
            fileProgress, primaryAttempts, job.sha256, cancel);
        for (const QString &url : job.fallbackUrls) {
            if (ok || !alive || (cancel && cancel->isCancelled()))
                break;
            ok = co_await downloadWithRetry(url, job.path, job.size, {}, fileProgress, fallbackAttempts, job.sha256,
                                            cancel);
        }
        if (!ok || !alive || (cancel && cancel->isCancelled()))
            co_return false;
        progress.finished(knownSizeOr0(job.size));
    }
    co_return true;
}

QCoro::Task<bool> ModelDownloader::downloadResumable(QString url, QString path, qint64 expected,
                                                     FileProgressCallback onFileProgress, QByteArray sha256,
                                                     const DownloadCancel *cancel) const
{
    const QString part = partPath(path);
    const QString validator = validatorPath(path);
    const auto dropPartial = [&] {
        QFile::remove(part);
        QFile::remove(validator);
    };

    if (QFileInfo::exists(path)) {
        const qint64 final = QFileInfo(path).size();
        if (expected > 0 && final == expected)
            co_return true;
        // A final-named file of the wrong length comes from a version that wrote partial data
        // under the final name: a shorter one is resumed (no validator known), anything else is
        // fetched again.
        if (expected > 0 && final < expected && !QFileInfo::exists(part)) {
            QFile::remove(validator);
            QFile::rename(path, part);
        }
        QFile::remove(path);
    }
    qint64 have = 0;
    if (QFileInfo::exists(part)) {
        have = QFileInfo(part).size();
        // Unknown size: nothing to resume against. Too long, or already full length without
        // having passed the checks: start over.
        if (have >= knownSizeOr0(expected)) {
            dropPartial();
            have = 0;
        }
    } else {
        QFile::remove(validator);
    }
    QDir().mkpath(QFileInfo(path).absolutePath());

    OneShotClient client;
    using Receiver = std::unique_ptr<HttpFileReceiver, void (*)(HttpFileReceiver *)>;
    Receiver receiver(nullptr, [](HttpFileReceiver *r) { r->deleteLater(); });
    int status = 0;
    qint64 base = 0;
    // At most two requests: a resume, and once it does not fit, the whole file from byte 0.
    while (true) {
        QNetworkRequest request{QUrl(url)};
        // Bytes on the wire must be the file's bytes: a compressed transfer would break both the
        // byte range of a resume and the length check.
        request.setRawHeader("Accept-Encoding", "identity");
        if (have > 0) {
            request.setRawHeader("Range", "bytes=" + QByteArray::number(have) + "-");
            QFile stored(validator);
            if (stored.open(QIODevice::ReadOnly)) {
                const QByteArray value = stored.readAll().trimmed();
                if (!value.isEmpty())
                    request.setRawHeader("If-Range", value);
            }
        }
        QNetworkReply *reply = client.get(request);
        receiver.reset(new HttpFileReceiver(reply, m_options.connectTimeout, m_options.inactivityLimit));
        receiver->watch(cancel);

        // From here on only the frame's own objects are touched.
        status = co_await receiver->head();
        if (status != 200 && status != 206)
            throw ModelDownloadException(QStringLiteral("HTTP ") + QString::number(status)
                                         + QStringLiteral("（模型文件未就绪或被拦截，URL: ") + url + QStringLiteral("）"));
        if (status == 206 && !(have > 0 && contentRangeFits(receiver->header("Content-Range"), have, expected))) {
            // Another part of the file, or another file: what is on disk cannot be continued.
            client.close();
            dropPartial();
            have = 0;
            continue;
        }
        break;
    }

    const bool append = status == 206;
    if (!append) {
        // A new body: keep its validator beside the partial file for a later resume.
        QFile::remove(validator);
        const QByteArray value = strongValidator(*receiver);
        QFile stored(validator);
        if (!value.isEmpty() && stored.open(QIODevice::WriteOnly | QIODevice::Truncate))
            stored.write(value);
    }
    QByteArray digest;
    {
        // The file is written on a thread of its own; it is closed when this block ends, also
        // when the transfer fails, so the caller can delete it.
        FileChunkWriter writer;
        writer.requestOpen(part, append, !sha256.isEmpty());
        qint64 received = 0;
        base = append ? have : 0;
        // Named first: GCC 12 mishandles lambdas made inside a co_await expression.
        std::function<void(qint64)> onBytes = [&](qint64 bytes) {
            received += bytes;
            if (onFileProgress)
                onFileProgress(expected > 0 ? double(received + base) / double(expected) : 0.0);
        };
        auto body = receiver->bodyInto(writer, std::move(onBytes));
        co_await body;
        digest = writer.digest();
    }
    client.close();

    const qint64 got = QFileInfo(part).size();
    if (expected > 0 && expected != got) {
        dropPartial();
        throw ModelDownloadException(QStringLiteral("模型文件完整性校验失败（期望 ") + QString::number(expected)
                                     + QStringLiteral(" 字节，实得 ") + QString::number(got)
                                     + QStringLiteral(" 字节），已删除并重试"));
    }
    if (!sha256.isEmpty() && digest != sha256.toLower()) {
        dropPartial();
        throw ModelDownloadException(QStringLiteral("模型文件校验和不符（期望 SHA-256 ") + QString::fromLatin1(sha256)
                                     + QStringLiteral("，实得 ") + QString::fromLatin1(digest)
                                     + QStringLiteral("），已删除并重试"));
    }
    QFile::remove(path);
    if (!QFile::rename(part, path)) {
        dropPartial();
        throw ModelDownloadException(QStringLiteral("Cannot rename ") + part + QStringLiteral(" to ") + path);
    }
    QFile::remove(validator);
    co_return true;
}

QCoro::Task<bool> ModelDownloader::downloadWithRetry(QString url, QString path, qint64 expected,
                                                     AttemptErrorCallback onError, FileProgressCallback onFileProgress,
                                                     int attempts, QByteArray sha256, const DownloadCancel *cancel) const
{
    const AliveGuard alive = m_lifetime.guard();
    // The caller keeps `cancel` alive for the whole run.
    const auto cancelled = [cancel] { return cancel && cancel->isCancelled(); };
    bool ok = false;
    for (int attempt = 0; attempt < attempts && alive && !cancelled(); ++attempt) {
        std::optional<ModelDownloadException> failure;
        try {
            if (co_await downloadResumable(url, path, expected, onFileProgress, sha256, cancel)) {
                ok = true;
                break;
            }
        } catch (const ModelDownloadException &e) {
            failure = e;
        } catch (const std::exception &e) {
            failure = ModelDownloadException(QString::fromUtf8(e.what()));
        }
        // A cancelled transfer keeps its partial file for a later resume and reports nothing.
        if (failure && !cancelled()) {
            // A failed attempt never leaves a partial file behind; the next one starts at 0.
            QFile::remove(partPath(path));
            QFile::remove(validatorPath(path));
            if (onError)
                onError(*failure);
        }
    }
    co_return ok && !cancelled();
}
