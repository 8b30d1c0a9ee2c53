#pragma once

#include "platform/lifetime.h"
#include "update/update_installer.h"
#include "update/update_system.h"

#include <QByteArray>
#include <QTimer>

// How the update is handed over once the application has quit.
enum class UpdateTarget {
    // A PowerShell script started by a one-off scheduled task ("schtasks.exe").
    windows,
    // A POSIX shell script started in a session of its own (setsid).
    posix,
};

constexpr UpdateTarget nativeUpdateTarget()
{
#ifdef Q_OS_WIN
    return UpdateTarget::windows;
#else
    return UpdateTarget::posix;
#endif
}

// The download was answered with a status other than 200.
class UpdateDownloadRefused : public UpdateError
{
public:
    explicit UpdateDownloadRefused(int status)
        : UpdateError(QStringLiteral("下载失败（HTTP %1）").arg(status)), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};

// Downloads the archive into the temporary folder, checks its Ed25519 signature (fetched from
// the archive URL + ".sig") against the publisher's public key, unpacks it into
// "ee_update_<ms>", writes the script that replaces the installation after this process has
// ended, starts it and ends the process.
class AppUpdateInstaller : public UpdateInstaller
{
public:
    AppUpdateInstaller(QByteArray publicKey, UpdateSystem &system, UpdateTarget target = nativeUpdateTarget());

    QCoro::Task<void> install(QString downloadUrl, QString archiveFileName, ProgressCallback onProgress,
                              StatusCallback onStatus) override;

    // The scheduled task's name.
    static QString taskName() { return QStringLiteral("quillo_updater"); }
    static constexpr int exitDelayMs = 200;

private:
    QCoro::Task<void> applyArchive(QString archivePath);
    QCoro::Task<QByteArray> fetchSignature(QString downloadUrl);
    void verifyArchive(const QString &archivePath, const QByteArray &body, const QByteArray &signature);

    QByteArray m_publicKey;
    UpdateSystem &m_system;
    UpdateTarget m_target;
    QTimer m_exitTimer;
    Lifetime m_lifetime;
};
