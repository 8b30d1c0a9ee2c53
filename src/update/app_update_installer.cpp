/*
 * Carries out one update. install downloads the archive into the system's temporary folder,
 * fetches the detached signature and verifies it. applyArchive then unpacks the archive into a
 * staging folder, writes and launches the platform's replacement script, and ends the process
 * after a short delay. After each suspension the lifetime guard is checked, so an installer that
 * was destroyed meanwhile returns without touching its members. Failures are thrown as
 * UpdateError, or as UpdateDownloadRefused when the download is not answered with 200.
 */
#include "update/app_update_installer.h"

#include "services/http_exchange.h"
#include "update/update_archive.h"
#include "update/update_script.h"
#include "update/update_signature.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QPointer>

#include <memory>

namespace {

struct ReplyDeleter {
    // QNetworkReply objects are released with deleteLater, because deleting one while its signals
    // are being handled is not allowed.
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using ReplyHandle = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// The archive's name reduced to its last path component, so the archive stays inside T.
QString lastComponent(const QString &name)
{
    QString text = name;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Example: "a\\b/c.zip" gives "c.zip". A name that ends in a separator gives "", and the
    // archive path is then the temporary folder itself.
    return text.section(QLatin1Char('/'), -1);
}

// The folder that holds the executable (the executable's path is absolute).
QString containingFolder(const QString &exe)
{
    const qsizetype cut = std::max(exe.lastIndexOf(QLatin1Char('/')), exe.lastIndexOf(QLatin1Char('\\')));
    // Example: "/opt/app/bin/app" gives "/opt/app/bin". With no separator, or only one at index 0,
    // exe is returned unchanged.
    return cut > 0 ? exe.left(cut) : exe;
}

QString windowsPath(const QString &path)
{
    QString text = path;
    text.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return text;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A short write is reported the same way as a failed open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw UpdateError(QStringLiteral("无法写入 %1：%2").arg(path, file.errorString()));
}

// The signature sits beside the archive: the URL's path + ".sig", the query kept.
QUrl signatureUrl(const QString &downloadUrl)
{
    QUrl url(downloadUrl);
    url.setPath(url.path() + QStringLiteral(".sig"));
    return url;
}

} // namespace

AppUpdateInstaller::AppUpdateInstaller(QByteArray publicKey, UpdateSystem &system, UpdateTarget target)
    : m_publicKey(std::move(publicKey)), m_system(system), m_target(target)
{
    m_exitTimer.setSingleShot(true);
}

QCoro::Task<void> AppUpdateInstaller::install(QString downloadUrl, QString archiveFileName,
                                              ProgressCallback onProgress, StatusCallback onStatus)
{
    const AliveGuard alive = m_lifetime.guard();
    const QString archivePath = QDir(m_system.tempDir()).filePath(lastComponent(archiveFileName));
    onStatus(QStringLiteral("下载更新包…"));

    QNetworkRequest request{QUrl(downloadUrl)};
    ReplyHandle reply(httpexchange::networkManager().get(request));
    // A timeout of -1 ms means the wait has no time limit.
    auto finished = qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(-1));
    co_await finished;
    if (!alive)
        co_return;
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A reply without a status attribute got no HTTP response at all, so the reply's error text is
    // thrown.
    if (!statusAttribute.isValid())
        throw UpdateError(reply->errorString());
    const int status = statusAttribute.toInt();
    if (status != 200)
        throw UpdateDownloadRefused(status);
    const QByteArray body = reply->readAll();
    // The reply is released as soon as its body has been read.
    reply.reset();
    // The archive path is T itself when the record named no file: the write fails then.
    if (QFileInfo(archivePath).isDir())
        throw UpdateError(QStringLiteral("无法写入更新包：%1 是一个文件夹").arg(archivePath));
    // The archive is written to disk before its signature is checked; verifyArchive deletes it
    // again when it refuses.
    writeFile(archivePath, body);
    // Progress jumps straight to 1.0 once the file is written; no progress is reported along the
    // way.
    onProgress(1.0);

    const QByteArray signature = co_await fetchSignature(downloadUrl);
    if (!alive)
        co_return;
    verifyArchive(archivePath, body, signature);

    onStatus(QStringLiteral("正在应用更新并重启…"));
    co_await applyArchive(archivePath);
}

QCoro::Task<QByteArray> AppUpdateInstaller::fetchSignature(QString downloadUrl)
{
    QNetworkRequest request{signatureUrl(downloadUrl)};
    ReplyHandle reply(httpexchange::networkManager().get(request));
    auto finished = qCoro(reply.get()).waitForFinished(std::chrono::milliseconds(-1));
    co_await finished;
    // Any status other than 200, including a missing one, gives an empty signature, and
    // verifyArchive turns that into a refusal.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return QByteArray();
    co_return reply->readAll();
}

void AppUpdateInstaller::verifyArchive(const QString &archivePath, const QByteArray &body, const QByteArray &signature)
{
    QString refusal;
    // The checks run in order (key length, empty signature, then verification), and the first one
    // that fails sets the message.
    if (m_publicKey.size() != updatesignature::publicKeyBytes)
        refusal = QStringLiteral("此版本未配置更新签名公钥，无法验证更新包，已放弃更新");
    else if (signature.trimmed().isEmpty())
        refusal = QStringLiteral("更新包缺少签名，无法确认来源，已放弃更新");
    else if (!updatesignature::verify(body, signature, m_publicKey))
        refusal = QStringLiteral("更新包签名无效，可能已被篡改，已放弃更新");
    if (refusal.isEmpty())
        return;
    QFile::remove(archivePath);
    qWarning("[Update] %s", qUtf8Printable(refusal));
    throw UpdateError(refusal);
}

QCoro::Task<void> AppUpdateInstaller::applyArchive(QString archivePath)
{
    const AliveGuard alive = m_lifetime.guard();
    const QDir temp(m_system.tempDir());
    // The millisecond stamp gives the staging folder, script, log and result file one shared stem.
    const QString stem = QStringLiteral("ee_update_%1").arg(m_system.nowMs());
    const QString staging = temp.filePath(stem);
    // A folder left over with the same stem is removed, so unpacking starts from an empty folder.
    if (QFileInfo::exists(staging))
        QDir(staging).removeRecursively();
    if (!QDir().mkpath(staging))
        throw UpdateError(QStringLiteral("无法创建文件夹 %1").arg(staging));
    updatearchive::unpack(archivePath, staging);

    const QString exe = m_system.executablePath();
    updatescript::Paths paths;
    paths.exe = exe;
    paths.staging = staging;
    paths.appDir = containingFolder(exe);
    paths.pid = m_system.processId();
    paths.log = temp.filePath(stem + QStringLiteral(".log"));
    paths.result = temp.filePath(stem + QStringLiteral(".result.txt"));

    if (m_target == UpdateTarget::windows) {
        // The backslash form of the script path is what the launcher and the scheduled task see;
        // the file itself is written through temp.filePath.
        const QString script = windowsPath(temp.filePath(stem + QStringLiteral(".ps1")));
        paths.exe = windowsPath(paths.exe);
        paths.staging = windowsPath(paths.staging);
        paths.appDir = windowsPath(paths.appDir);
        paths.log = windowsPath(paths.log);
        paths.result = windowsPath(paths.result);
        writeFile(temp.filePath(stem + QStringLiteral(".ps1")), updatescript::windowsScript(paths));
        // Dropping ".ps1" and appending "_run.cmd" gives the same file that the next line writes.
        const QString launcher = script.left(script.size() - 4) + QStringLiteral("_run.cmd");
        writeFile(temp.filePath(stem + QStringLiteral("_run.cmd")), updatescript::windowsLauncher(script));
        // /F replaces a task of the same name. A ONCE schedule needs a start time, but the task is
        // started right away by /Run below.
        const QStringList create{QStringLiteral("/Create"), QStringLiteral("/TN"), taskName(),
                                 QStringLiteral("/TR"), launcher, QStringLiteral("/SC"), QStringLiteral("ONCE"),
                                 QStringLiteral("/ST"), QStringLiteral("23:59"), QStringLiteral("/F")};
        m_system.runAndWait(QStringLiteral("schtasks.exe"), create);
        const QStringList run{QStringLiteral("/Run"), QStringLiteral("/TN"), taskName()};
        m_system.runAndWait(QStringLiteral("schtasks.exe"), run);
    } else {
        const QString script = temp.filePath(stem + QStringLiteral(".sh"));
        writeFile(script, updatescript::posixScript(paths));
        const QStringList arguments{QStringLiteral("/bin/sh"), script};
        // setsid starts the script in a session of its own, so it keeps running after this process
        // exits.
        if (!m_system.startDetached(QStringLiteral("setsid"), arguments))
            throw UpdateError(QStringLiteral("无法启动更新脚本 %1").arg(script));
    }

    // Stopping first restarts the delay if the timer was already running.
    m_exitTimer.stop();
    m_exitTimer.start(exitDelayMs);
    co_await m_exitTimer;
    if (!alive)
        co_return;
    // The process exits with code 0 only after exitDelayMs and only if the installer is still
    // alive.
    m_system.exitProcess(0);
}
