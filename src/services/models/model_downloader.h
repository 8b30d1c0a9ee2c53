#pragma once

#include "services/models/download_callbacks.h"
#include "services/models/download_cancel.h"
#include "platform/lifetime.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

// Fetches model files over HTTP: one file received into a side file (final name + ".part"),
// resumed with a byte range when such a partial file is found, checked against its expected size
// (and SHA-256 where known, hashed as it arrives) and only then renamed to its final name; retried
// a fixed number of times; and a run of files one after another with one overall progress
// fraction. A resume sends If-Range with the validator (ETag or Last-Modified) kept beside the
// partial file and accepts a 206 only when its Content-Range starts at the partial length; on any
// mismatch the file is fetched again from byte 0.
//
// Threading: main event loop; the file itself is written on a thread of its own.
// Lifetime: a run stops with false at its next wait once the downloader is gone.
class ModelDownloader
{
public:
    struct Options
    {
        // Limit for a file request to reach the server and send its request.
        std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
        // Limit without a body chunk while a file is received.
        std::chrono::milliseconds inactivityLimit{std::chrono::minutes(10)};
    };

    // Attempts per source: the first source of a file, and each fallback source.
    static constexpr int primaryAttempts = 4;
    static constexpr int fallbackAttempts = 2;

    // One file of a run.
    struct FileJob
    {
        QString name;        // the name given to the progress and error callbacks
        QString path;        // the local path; empty: the name is unsafe and the run stops here
        qint64 size = -1;    // the expected size; 0 or less: unknown
        bool lengthDecides = true; // a present file is done only at its expected length (else: present is done)
        QString url;         // the first source; its failed attempts are reported
        QStringList fallbackUrls; // tried in order after the first, silently
        QByteArray sha256;   // lower-case hex digest the file must have; empty: not checked
    };

    // The side file a transfer writes into, and the validator kept beside it.
    static QString partPath(const QString &path) { return path + QStringLiteral(".part"); }
    static QString validatorPath(const QString &path) { return path + QStringLiteral(".part.validator"); }

    ModelDownloader();
    explicit ModelDownloader(Options options);

    const Options &options() const { return m_options; }

    // Fetches the files that are not done yet, in order; stops at the first file no source could
    // deliver (false). Files fetched before stay.
    // A fired `cancel` ends the run with false, silently, leaving the partial file for later.
    QCoro::Task<bool> downloadFiles(QList<FileJob> files, DownloadProgressCallback onProgress,
                                    DownloadErrorCallback onError, const DownloadCancel *cancel = nullptr) const;

    // Attempts one file up to `attempts` times; a failed attempt deletes the file and reports.
    QCoro::Task<bool> downloadWithRetry(QString url, QString path, qint64 expected, AttemptErrorCallback onError,
                                        FileProgressCallback onFileProgress, int attempts = primaryAttempts,
                                        QByteArray sha256 = {}, const DownloadCancel *cancel = nullptr) const;
    // One attempt: resumes a partial file with a Range request, streams the body to disk and
    // verifies the length (and the digest when given). True, or throws ModelDownloadException.
    QCoro::Task<bool> downloadResumable(QString url, QString path, qint64 expected, FileProgressCallback onFileProgress,
                                        QByteArray sha256 = {}, const DownloadCancel *cancel = nullptr) const;

private:
    Options m_options;
    Lifetime m_lifetime;
};
