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
                                                 DownloadErrorCallback onError) const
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
            fileProgress, primaryAttempts);
        for (const QString &url : job.fallbackUrls) {
            if (ok || !alive)
                break;
            ok = co_await downloadWithRetry(url, job.path, job.size, {}, fileProgress, fallbackAttempts);
        }
        if (!ok || !alive)
            co_return false;
        progress.finished(knownSizeOr0(job.size));
    }
    co_return true;
}

QCoro::Task<bool> ModelDownloader::downloadResumable(QString url, QString path, qint64 expected,
                                                     FileProgressCallback onFileProgress) const
{
    OneShotClient client;

    qint64 have = 0;
    if (QFileInfo::exists(path)) {
        have = QFileInfo(path).size();
        if (expected > 0 && have == expected)
            co_return true;
        if (have > knownSizeOr0(expected)) {
            QFile::remove(path);
            have = 0;
        }
    }
    QDir().mkpath(QFileInfo(path).absolutePath());

    QNetworkRequest request{QUrl(url)};
    // Bytes on the wire must be the file's bytes: a compressed transfer would break both the
    // byte range of a resume and the length check.
    request.setRawHeader("Accept-Encoding", "identity");
    if (have > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(have) + "-");
    QNetworkReply *reply = client.get(request);
    std::unique_ptr<HttpFileReceiver, void (*)(HttpFileReceiver *)> receiver(
        new HttpFileReceiver(reply, m_options.connectTimeout, m_options.inactivityLimit),
        [](HttpFileReceiver *r) { r->deleteLater(); });

    // From here on only the frame's own objects are touched.
    const int status = co_await receiver->head();
    if (status != 200 && status != 206)
        throw ModelDownloadException(QStringLiteral("HTTP ") + QString::number(status)
                                     + QStringLiteral("（模型文件未就绪或被拦截，URL: ") + url + QStringLiteral("）"));

    const bool append = status == 206;
    {
        // The file is written on a thread of its own; it is closed when this block ends, also
        // when the transfer fails, so the caller can delete it.
        FileChunkWriter writer;
        writer.requestOpen(path, append);
        qint64 received = 0;
        const qint64 base = append ? have : 0;
        co_await receiver->bodyInto(writer, [&](qint64 bytes) {
            received += bytes;
            if (onFileProgress)
                onFileProgress(expected > 0 ? double(received + base) / double(expected) : 0.0);
        });
    }
    client.close();

    const qint64 got = QFileInfo(path).size();
    if (expected <= 0 || expected == got)
        co_return true;
    QFile::remove(path);
    throw ModelDownloadException(QStringLiteral("模型文件完整性校验失败（期望 ") + QString::number(expected)
                                 + QStringLiteral(" 字节，实得 ") + QString::number(got)
                                 + QStringLiteral(" 字节），已删除并重试"));
}

QCoro::Task<bool> ModelDownloader::downloadWithRetry(QString url, QString path, qint64 expected,
                                                     AttemptErrorCallback onError, FileProgressCallback onFileProgress,
                                                     int attempts) const
{
    const AliveGuard alive = m_lifetime.guard();
    for (int attempt = 0; attempt < attempts && alive; ++attempt) {
        std::optional<ModelDownloadException> failure;
        try {
            if (co_await downloadResumable(url, path, expected, onFileProgress))
                co_return true;
        } catch (const ModelDownloadException &e) {
            failure = e;
        } catch (const std::exception &e) {
            failure = ModelDownloadException(QString::fromUtf8(e.what()));
        }
        if (failure) {
            // A failed attempt never leaves a partial file behind; the next one starts at 0.
            QFile::remove(path);
            if (onError)
                onError(*failure);
        }
    }
    co_return false;
}
