#include "services/models/model_download_service.h"

#include "build_config.h"
#include "services/models/file_chunk_writer.h"
#include "services/models/http_file_receiver.h"
#include "services/models/model_manifest.h"
#include "services/backend_url.h"
#include "services/settings_service.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <memory>

bool downloadAllowed = false;

namespace {

bool s_migrationStarted = false;

const QString kKokoroRepo = QStringLiteral("vocalforge/kokoro-multi-lang-v1_1");
const QString kAsrRepo = QStringLiteral("vocalforge/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17");
const QString kEspeakDir = QStringLiteral("espeak-ng-data");

// An HTTP client for one operation. Closing it aborts its request and cuts the connection, so no
// keep-alive socket outlives the operation; the objects themselves are freed from the event loop
// because the caller may be running inside one of the reply's signals.
class OneShotClient
{
public:
    OneShotClient() : _nam(new QNetworkAccessManager) {}
    ~OneShotClient() { close(); }
    OneShotClient(const OneShotClient &) = delete;
    OneShotClient &operator=(const OneShotClient &) = delete;

    QNetworkReply *get(const QNetworkRequest &request)
    {
        _reply = _nam->get(request);
        return _reply;
    }
    void close()
    {
        if (_reply) {
            _reply->disconnect();
            _reply->abort();
            _reply->deleteLater();
            _reply = nullptr;
        }
        if (_nam) {
            _nam->deleteLater();
            _nam = nullptr;
        }
    }

private:
    QNetworkAccessManager *_nam;
    QNetworkReply *_reply = nullptr;
};

// GET with an optional limit; the body when the answer is 200, else nothing.
QCoro::Task<std::optional<QByteArray>> fetchOkBody(QString url, std::chrono::milliseconds limit)
{
    OneShotClient client;
    QNetworkRequest request{QUrl(url)};
    if (limit.count() > 0)
        request.setTransferTimeout(int(limit.count()));
    QNetworkReply *reply = client.get(request);
    co_await qCoro(reply).waitForFinished();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200 || reply->error() != QNetworkReply::NoError)
        co_return std::nullopt;
    co_return reply->readAll();
}

qint64 fileLength(const QString &path)
{
    return QFileInfo(path).size();
}

bool isFile(const QString &path)
{
    return QFileInfo(path).isFile();
}

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

qint64 knownOr0(qint64 size)
{
    return size > 0 ? size : 0;
}

qint64 expectedSizeOf(const ModelFileSpec &spec, const ModelSizes &sizes)
{
    if (sizes.contains(spec.name))
        return sizes.value(spec.name);
    if (sizes.contains(spec.localName))
        return sizes.value(spec.localName);
    return -1;
}

// Complete: present, and of the expected length when that is known.
bool isComplete(const QString &path, qint64 expected)
{
    if (!exists(path))
        return false;
    return expected <= 0 || fileLength(path) == expected;
}

double clamp01(double v)
{
    return std::clamp(v, 0.0, 1.0);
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

// Each path segment encoded on its own, so a name is always a path below the base and never
// a query or fragment.
QString urlPathOf(const QString &name)
{
    QStringList segments = name.split(QLatin1Char('/'));
    for (QString &s : segments)
        s = QString::fromLatin1(QUrl::toPercentEncoding(s));
    return segments.join(QLatin1Char('/'));
}

void moveIfNeeded(const QString &from, const QString &to)
{
    if (!exists(from) || exists(to))
        return;
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::rename(from, to); // an error here only skips this file
}

} // namespace

ModelDownloadException::ModelDownloadException(const QString &message)
    : std::runtime_error(message.toStdString())
    , _message(message)
{
}

ModelDownloadService::Options ModelDownloadService::Options::defaults()
{
    Options o;
    o.hubOrigins = {QString::fromUtf8(buildconfig::hubMirrorOrigin), QString::fromUtf8(buildconfig::hubOrigin)};
    return o;
}

ModelDownloadService::ModelDownloadService()
    : ModelDownloadService(Options::defaults())
{
}

ModelDownloadService::ModelDownloadService(Options options)
    : _options(std::move(options))
{
}

const QList<ModelFileSpec> &ModelDownloadService::asrFiles()
{
    static const QList<ModelFileSpec> files{
        {QStringLiteral("silero_vad.onnx"), QStringLiteral("silero_vad.onnx"), QString()},
        {QStringLiteral("tokens.txt"), QStringLiteral("tokens.txt"), QString()},
        {QStringLiteral("sensevoice_model.int8.onnx"), QStringLiteral("sensevoice_model.int8.onnx"),
         QStringLiteral("model.int8.onnx")},
    };
    return files;
}

// ---- directories ----

QString ModelDownloadService::modelDir() const
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty())
        throw std::runtime_error("The documents folder is not available");
    const QString root = QDir(documents).filePath(QStringLiteral("sherpa_models"));
    if (!QDir().mkpath(root))
        throw std::runtime_error(("Cannot create " + root).toStdString());
    return QDir::cleanPath(QDir(root).absolutePath());
}

QString ModelDownloadService::_subDir(const QString &name) const
{
    const QString dir = QDir(modelDir()).filePath(name);
    if (!QDir().mkpath(dir))
        throw std::runtime_error(("Cannot create " + dir).toStdString());
    return dir;
}

QString ModelDownloadService::asrDir() const
{
    return _subDir(QStringLiteral("asr"));
}

QString ModelDownloadService::kokoroDir() const
{
    return _subDir(QStringLiteral("kokoro"));
}

QString ModelDownloadService::modelBaseUrl() const
{
    return backendHttpBase(SettingsService().loadWsUrl()) + QStringLiteral("/api/models");
}

// ---- migration ----

void ModelDownloadService::_resetMigrationFlagForTests()
{
    s_migrationStarted = false;
}

QCoro::Task<void> ModelDownloadService::migrateLayoutOnce() const
{
    // Set before the work: a run that failed halfway is not repeated in this process.
    if (s_migrationStarted)
        co_return;
    s_migrationStarted = true;
    try {
        const QString root = modelDir();
        const QString asr = asrDir();
        const QString kokoro = kokoroDir();
        for (const char *name : {"sensevoice_model.int8.onnx", "silero_vad.onnx", "tokens.txt"})
            moveIfNeeded(QDir(root).filePath(QLatin1String(name)), QDir(asr).filePath(QLatin1String(name)));
        for (const char *name : {"model.onnx", "voices.bin", "kokoro_tokens.txt", "lexicon-us-en.txt",
                                 "lexicon-gb-en.txt", "lexicon-zh.txt"})
            moveIfNeeded(QDir(root).filePath(QLatin1String(name)), QDir(kokoro).filePath(QLatin1String(name)));
        const QString oldEspeak = QDir(root).filePath(kEspeakDir);
        const QString newEspeak = QDir(kokoro).filePath(kEspeakDir);
        if (QFileInfo(oldEspeak).isDir() && !exists(newEspeak))
            QDir().rename(oldEspeak, newEspeak);
    } catch (...) {
        // Nothing to report: the existence checks let a later run finish the job.
    }
}

// ---- recognition readiness ----

QCoro::Task<ModelSizes> ModelDownloadService::fetchManifestSizes() const
{
    const auto body = co_await fetchOkBody(modelBaseUrl() + QStringLiteral("/manifest"), {});
    if (!body)
        co_return ModelSizes{};
    co_return modelmanifest::parseAsrSizes(*body);
}

QCoro::Task<bool> ModelDownloadService::isReady() const
{
    const ModelSizes sizes = co_await fetchManifestSizes();
    const QString dir = asrDir();
    for (const ModelFileSpec &spec : asrFiles()) {
        const QString path = QDir(dir).filePath(spec.localName);
        if (!exists(path))
            co_return false;
        const qint64 expected = expectedSizeOf(spec, sizes);
        if (expected > 0 && fileLength(path) != expected)
            co_return false;
    }
    co_return true;
}

QCoro::Task<qint64> ModelDownloadService::asrPendingBytes() const
{
    const ModelSizes sizes = co_await fetchManifestSizes();
    const QString dir = asrDir();
    qint64 sum = 0;
    bool pending = false;
    for (const ModelFileSpec &spec : asrFiles()) {
        const qint64 expected = expectedSizeOf(spec, sizes);
        if (isComplete(QDir(dir).filePath(spec.localName), expected))
            continue;
        pending = true;
        sum += knownOr0(expected);
    }
    if (!pending)
        co_return 0;
    co_return sum > 0 ? sum : -1;
}

// ---- synthesis manifest and readiness ----

bool ModelDownloadService::_isKokoroNeeded(const QString &name)
{
    static const QStringList exact{QStringLiteral("model.onnx"), QStringLiteral("voices.bin"),
                                   QStringLiteral("tokens.txt"), QStringLiteral("lexicon-us-en.txt"),
                                   QStringLiteral("lexicon-gb-en.txt"), QStringLiteral("lexicon-zh.txt")};
    if (!exact.contains(name) && !name.startsWith(kEspeakDir + QLatin1Char('/')))
        return false;
    // Names come from a server: anything that could point outside the store is unwanted. Besides
    // empty, "." and ".." segments that covers Windows separators, drive letters and stream names
    // (any ':'), and NUL.
    if (name.contains(QLatin1Char('\\')) || name.contains(QLatin1Char(':')) || name.contains(QChar(0)))
        return false;
    const QStringList segments = name.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return false;
    }
    return true;
}

QString ModelDownloadService::_kokoroLocalPath(const QString &kokoroDir, const QString &name)
{
    if (!_isKokoroNeeded(name))
        return {};
    const QString stored = name == QLatin1String("tokens.txt") ? QStringLiteral("kokoro_tokens.txt") : name;
    const QString base = QDir::cleanPath(QDir(kokoroDir).absolutePath());
    const QString joined = QDir::cleanPath(base + QLatin1Char('/') + stored);
    // Last line of defence: the cleaned path must still lie below the directory.
    if (!joined.startsWith(base + QLatin1Char('/')) || QDir::isAbsolutePath(stored))
        return {};
    return joined;
}

QString ModelDownloadService::_kokoroApiOf(const QString &host)
{
    return host + QStringLiteral("/api/models/") + kKokoroRepo + QStringLiteral("?blobs=true");
}

QString ModelDownloadService::_kokoroResolveOf(const QString &host)
{
    return host + QLatin1Char('/') + kKokoroRepo + QStringLiteral("/resolve/main");
}

QString ModelDownloadService::_asrResolveOf(const QString &host)
{
    return host + QLatin1Char('/') + kAsrRepo + QStringLiteral("/resolve/main");
}

static QList<KokoroFile> wantedOnly(const QList<KokoroFile> &files)
{
    QList<KokoroFile> kept;
    for (const KokoroFile &f : files) {
        if (ModelDownloadService::_isKokoroNeeded(f.name))
            kept.append(f);
    }
    return kept;
}

QCoro::Task<std::optional<KokoroManifest>> ModelDownloadService::_fetchKokoroManifestFromBackend() const
{
    const QString base = modelBaseUrl();
    const auto body = co_await fetchOkBody(base + QStringLiteral("/kokoro/manifest"), {});
    if (!body)
        co_return std::nullopt;
    const auto entries = modelmanifest::parseKokoroEntries(*body, "files", "name");
    if (!entries)
        co_return std::nullopt;
    QList<KokoroFile> kept = wantedOnly(*entries);
    if (kept.isEmpty())
        co_return std::nullopt;
    co_return KokoroManifest{base + QStringLiteral("/kokoro"), kept};
}

QCoro::Task<std::optional<KokoroManifest>> ModelDownloadService::_fetchKokoroManifestFromMirror(QString host) const
{
    const auto body = co_await fetchOkBody(_kokoroApiOf(host), _options.hubManifestTimeout);
    if (!body)
        co_return std::nullopt;
    const auto entries = modelmanifest::parseKokoroEntries(*body, "siblings", "rfilename");
    if (!entries)
        co_return std::nullopt;
    QList<KokoroFile> kept = wantedOnly(*entries);
    if (kept.isEmpty())
        co_return std::nullopt;
    co_return KokoroManifest{_kokoroResolveOf(host), kept};
}

QCoro::Task<std::optional<KokoroManifest>> ModelDownloadService::_fetchKokoroManifest() const
{
    if (auto m = co_await _fetchKokoroManifestFromBackend())
        co_return m;
    for (const QString &host : _options.hubOrigins) {
        if (auto m = co_await _fetchKokoroManifestFromMirror(host))
            co_return m;
    }
    co_return std::nullopt;
}

QCoro::Task<bool> ModelDownloadService::isKokoroReady() const
{
    const QDir dir(kokoroDir());
    for (const char *name : {"model.onnx", "voices.bin", "kokoro_tokens.txt", "lexicon-us-en.txt", "lexicon-zh.txt"}) {
        if (!isFile(dir.filePath(QLatin1String(name))))
            co_return false;
    }
    co_return QFileInfo(dir.filePath(kEspeakDir)).isDir();
}

QCoro::Task<qint64> ModelDownloadService::kokoroPendingBytes() const
{
    const auto manifest = co_await _fetchKokoroManifest();
    if (!manifest)
        co_return -1;
    const QString dir = kokoroDir();
    qint64 sum = 0;
    for (const KokoroFile &f : manifest->files) {
        const QString path = _kokoroLocalPath(dir, f.name);
        if (!path.isEmpty() && !exists(path))
            sum += knownOr0(f.size);
    }
    co_return sum;
}

// ---- transfers ----

QCoro::Task<bool> ModelDownloadService::_downloadResumable(QString url, QString path, qint64 expected,
                                                           FileProgressCallback onFileProgress) const
{
    OneShotClient client;

    qint64 have = 0;
    if (exists(path)) {
        have = fileLength(path);
        if (expected > 0 && have == expected)
            co_return true;
        if (have > knownOr0(expected)) {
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
        new HttpFileReceiver(reply, _options.connectTimeout, _options.inactivityLimit),
        [](HttpFileReceiver *r) { r->deleteLater(); });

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

    const qint64 got = fileLength(path);
    if (expected <= 0 || expected == got)
        co_return true;
    QFile::remove(path);
    throw ModelDownloadException(QStringLiteral("模型文件完整性校验失败（期望 ") + QString::number(expected)
                                 + QStringLiteral(" 字节，实得 ") + QString::number(got)
                                 + QStringLiteral(" 字节），已删除并重试"));
}

QCoro::Task<bool> ModelDownloadService::_downloadWithRetry(QString url, QString path, qint64 expected,
                                                           AttemptErrorCallback onError,
                                                           FileProgressCallback onFileProgress, int attempts) const
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::optional<ModelDownloadException> failure;
        try {
            if (co_await _downloadResumable(url, path, expected, onFileProgress))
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

QCoro::Task<bool> ModelDownloadService::downloadAll(DownloadProgressCallback onProgress,
                                                    DownloadErrorCallback onError) const
{
    return _downloadList(std::move(onProgress), std::move(onError));
}

QCoro::Task<bool> ModelDownloadService::_downloadList(DownloadProgressCallback onProgress,
                                                      DownloadErrorCallback onError) const
{
    const QString base = modelBaseUrl();
    const QString dir = asrDir();
    const ModelSizes sizes = co_await fetchManifestSizes();
    const QList<ModelFileSpec> &specs = asrFiles();
    qint64 total = 0;
    for (const ModelFileSpec &spec : specs) {
        const qint64 expected = expectedSizeOf(spec, sizes);
        const QString path = QDir(dir).filePath(spec.localName);
        const bool complete = expected > 0 && exists(path) && fileLength(path) == expected;
        if (!complete)
            total += knownOr0(expected);
    }
    RunProgress progress(total, specs.size(), onProgress);

    for (const ModelFileSpec &spec : specs) {
        const qint64 size = knownOr0(expectedSizeOf(spec, sizes));
        const QString path = QDir(dir).filePath(spec.localName);
        if (exists(path) && (size <= 0 || fileLength(path) == size)) {
            progress.skip(spec.localName);
            continue;
        }
        const FileProgressCallback fileProgress = progress.forFile(size, spec.localName);
        bool ok = co_await _downloadWithRetry(
            base + QLatin1Char('/') + spec.name, path, size,
            [&](const ModelDownloadException &e) {
                if (onError)
                    onError(spec.localName, e.text());
            },
            fileProgress, 4);
        if (!ok) {
            for (const QString &host : _options.hubOrigins) {
                ok = co_await _downloadWithRetry(_asrResolveOf(host) + QLatin1Char('/') + spec.hubFileName(), path,
                                                 size, {}, fileProgress, 2);
                if (ok)
                    break;
            }
        }
        if (!ok)
            co_return false;
        progress.finished(size);
    }
    co_return true;
}

QCoro::Task<bool> ModelDownloadService::downloadKokoro(DownloadErrorCallback onError,
                                                       DownloadProgressCallback onProgress) const
{
    const QString dir = kokoroDir();
    const auto manifest = co_await _fetchKokoroManifest();
    if (!manifest) {
        if (onError)
            onError(QStringLiteral("manifest"), QStringLiteral("所有镜像均不可用"));
        co_return false;
    }
    const QList<KokoroFile> &files = manifest->files;

    qint64 total = 0;
    for (const KokoroFile &f : files) {
        const QString path = _kokoroLocalPath(dir, f.name);
        if (!path.isEmpty() && !exists(path))
            total += knownOr0(f.size);
    }
    RunProgress progress(total, files.size(), onProgress);

    for (const KokoroFile &f : files) {
        const QString path = _kokoroLocalPath(dir, f.name);
        if (path.isEmpty()) {
            // Only reachable with a manifest built by hand: never write outside the store.
            if (onError)
                onError(f.name, ModelDownloadException(QStringLiteral("Unsafe file name: ") + f.name).text());
            co_return false;
        }
        if (exists(path)) {
            progress.skip(f.name);
            continue;
        }
        const qint64 size = knownOr0(f.size);
        const FileProgressCallback fileProgress = progress.forFile(size, f.name);
        const bool ok = co_await _downloadWithRetry(
            manifest->baseUrl + QLatin1Char('/') + urlPathOf(f.name), path, f.size,
            [&](const ModelDownloadException &e) {
                if (onError)
                    onError(f.name, e.text());
            },
            fileProgress, 4);
        if (!ok)
            co_return false;
        progress.finished(size);
    }
    co_return true;
}
