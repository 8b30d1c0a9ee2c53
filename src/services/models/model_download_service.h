#pragma once

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>

// The per-user model store of the two speech models (recognition and synthesis) and the
// downloader that fills it.
//
// Threading: everything here runs on the main event loop. The network waits are coroutines; file
// checks and renames are plain calls on the local file system.
//
// Lifetime: a ModelDownloadService holds nothing but its configuration, so callers make one where
// they need it; it must outlive the tasks it returned (keep it in the awaiting coroutine's frame).

// Process-wide permission to fetch models. The training screen sets it from the learner's answer;
// the recognition and offline synthesis services read it before they download anything and fetch
// nothing while it is false. Main thread only.
extern bool downloadAllowed;

// One file of the recognition model.
struct ModelFileSpec
{
    QString name;      // manifest key and file name on the backend
    QString localName; // file name in asrDir
    QString hubName;   // file name in the hub repository; empty: same as name

    QString hubFileName() const { return hubName.isEmpty() ? name : hubName; }
};

// One file of the synthesis manifest: a repository-relative path ("/" separators) and its size in
// bytes (-1 when the manifest gives none).
struct KokoroFile
{
    QString name;
    qint64 size = -1;
    bool operator==(const KokoroFile &) const = default;
};

// The synthesis manifest: each file's URL is baseUrl + "/" + name. files is never empty.
struct KokoroManifest
{
    QString baseUrl;
    QList<KokoroFile> files;
};

// A failed transfer attempt. message() is the text shown to the learner; text() is its
// "Exception: " form.
class ModelDownloadException : public std::runtime_error
{
public:
    explicit ModelDownloadException(const QString &message);
    const QString &message() const { return _message; }
    QString text() const { return QStringLiteral("Exception: ") + _message; }

private:
    QString _message;
};

// Expected sizes of the recognition files: file name -> bytes.
using ModelSizes = QMap<QString, qint64>;
// Overall progress of one model: (fraction 0..1, file being worked on).
using DownloadProgressCallback = std::function<void(double fraction, const QString &fileName)>;
// A failed attempt: (file name, error text). The error text is the exception's text form
// ("Exception: " + message); for the missing synthesis manifest it is "所有镜像均不可用".
using DownloadErrorCallback = std::function<void(const QString &fileName, const QString &errorText)>;
// Fraction of one file (not clamped).
using FileProgressCallback = std::function<void(double fileFraction)>;
// One failed attempt of one file.
using AttemptErrorCallback = std::function<void(const ModelDownloadException &error)>;

class ModelDownloadService
{
public:
    struct Options
    {
        // Model hub origins, mirror first: https, no trailing slash.
        QStringList hubOrigins;
        // Limit for a file request to reach the server and send its request.
        std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
        // Limit without a body chunk while a file is received.
        std::chrono::milliseconds inactivityLimit{std::chrono::minutes(10)};
        // Limit for a hub (or mirror) manifest request.
        std::chrono::milliseconds hubManifestTimeout{std::chrono::seconds(15)};

        // The build-time hub origins and the limits above.
        static Options defaults();
    };

    ModelDownloadService();
    explicit ModelDownloadService(Options options);

    const Options &options() const { return _options; }

    // The three recognition files, in the order of checks and downloads.
    static const QList<ModelFileSpec> &asrFiles();

    // Directories (absolute paths), created with their parents when missing. Throw
    // std::runtime_error when the documents folder cannot be used.
    QString modelDir() const;
    QString asrDir() const;
    QString kokoroDir() const;

    // backendHttpBase(stored "ws_url") + "/api/models".
    QString modelBaseUrl() const;

    // Moves files of the older flat layout into asr/ and kokoro/, once per process.
    QCoro::Task<void> migrateLayoutOnce() const;

    // Recognition model: complete (existence, and length where the manifest knows the size).
    QCoro::Task<bool> isReady() const;
    // Bytes still to fetch for recognition: 0, a byte count, or -1 (missing, sizes unknown).
    QCoro::Task<qint64> asrPendingBytes() const;
    // Synthesis model: the required files and the espeak-ng-data directory exist (no network).
    QCoro::Task<bool> isKokoroReady() const;
    // Bytes still to fetch for synthesis (possibly 0), or -1 when no manifest is available.
    QCoro::Task<qint64> kokoroPendingBytes() const;

    // Recognition manifest from the backend; empty on any failure.
    QCoro::Task<ModelSizes> fetchManifestSizes() const;

    // Fetches the missing recognition files: backend, then the hub hosts. True when all three
    // are in place.
    QCoro::Task<bool> downloadAll(DownloadProgressCallback onProgress, DownloadErrorCallback onError) const;
    // Fetches the missing synthesis files from the manifest's source. Note the argument order.
    QCoro::Task<bool> downloadKokoro(DownloadErrorCallback onError, DownloadProgressCallback onProgress) const;

    // ---- internal steps, public for tests and the benchmark ----

    // Whether a synthesis repository file belongs to the store.
    static bool _isKokoroNeeded(const QString &name);
    // Where a synthesis file is stored below kokoroDir ("tokens.txt" becomes "kokoro_tokens.txt");
    // empty when the name could leave the directory.
    static QString _kokoroLocalPath(const QString &kokoroDir, const QString &name);
    // Host + "/api/models/<repo>?blobs=true" and host + "/<repo>/resolve/main".
    static QString _kokoroApiOf(const QString &host);
    static QString _kokoroResolveOf(const QString &host);
    // Host + "/<recognition repo>/resolve/main".
    static QString _asrResolveOf(const QString &host);

    QCoro::Task<std::optional<KokoroManifest>> _fetchKokoroManifest() const;
    QCoro::Task<std::optional<KokoroManifest>> _fetchKokoroManifestFromBackend() const;
    QCoro::Task<std::optional<KokoroManifest>> _fetchKokoroManifestFromMirror(QString host) const;

    // Attempts one file up to `attempts` times; a failed attempt deletes the file and reports.
    QCoro::Task<bool> _downloadWithRetry(QString url, QString path, qint64 expected,
                                         AttemptErrorCallback onError, FileProgressCallback onFileProgress,
                                         int attempts = 4) const;
    // One attempt: resumes a partial file with a Range request, streams the body to disk and
    // verifies the length. True, or throws ModelDownloadException.
    QCoro::Task<bool> _downloadResumable(QString url, QString path, qint64 expected,
                                         FileProgressCallback onFileProgress) const;

    // Lets a test run the migration again in the same process.
    static void _resetMigrationFlagForTests();

private:
    QCoro::Task<bool> _downloadList(DownloadProgressCallback onProgress, DownloadErrorCallback onError) const;
    QString _subDir(const QString &name) const;

    Options _options;
};
