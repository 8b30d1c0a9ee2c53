#pragma once

#include "services/models/download_callbacks.h"
#include "platform/lifetime.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

// Fetches model files over HTTP into their final paths: one file resumed with a byte range when a
// partial file is found and checked against its expected size, retried a fixed number of times,
// and a run of files one after another with one overall progress fraction.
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
    };

    ModelDownloader();
    explicit ModelDownloader(Options options);

    const Options &options() const { return m_options; }

    // Fetches the files that are not done yet, in order; stops at the first file no source could
    // deliver (false). Files fetched before stay.
    QCoro::Task<bool> downloadFiles(QList<FileJob> files, DownloadProgressCallback onProgress,
                                    DownloadErrorCallback onError) const;

    // Attempts one file up to `attempts` times; a failed attempt deletes the file and reports.
    QCoro::Task<bool> downloadWithRetry(QString url, QString path, qint64 expected, AttemptErrorCallback onError,
                                        FileProgressCallback onFileProgress, int attempts = primaryAttempts) const;
    // One attempt: resumes a partial file with a Range request, streams the body to disk and
    // verifies the length. True, or throws ModelDownloadException.
    QCoro::Task<bool> downloadResumable(QString url, QString path, qint64 expected,
                                        FileProgressCallback onFileProgress) const;

private:
    Options m_options;
    Lifetime m_lifetime;
};
