/*
 * Holds the update dialog's state and runs one installation at a time through the version service.
 * Its progress and status callbacks become property changes, and a failure becomes the error line.
 */
#include "update/update_dialog_model.h"

#include "update/app_update_installer.h"
#include "update/version_service.h"

UpdateDialogModel::UpdateDialogModel(VersionService &service, UpdateCheckResult result, bool showSkip, QObject *parent)
    : QObject(parent), m_service(service), m_result(std::move(result)), m_showSkip(showSkip)
{
}

QString UpdateDialogModel::title() const
{
    return QStringLiteral("发现新版本 v") + m_result.latestVersion;
}

QString UpdateDialogModel::currentVersionText() const
{
    return QStringLiteral("当前版本：v") + m_result.currentVersion;
}

QString UpdateDialogModel::errorText() const
{
    return m_hasError ? QStringLiteral("更新失败：") + m_error : QString();
}

void UpdateDialogModel::install()
{
    // The returned task is dropped, so install() does not wait for go() to finish.
    go();
}

QCoro::Task<void> UpdateDialogModel::go()
{
    if (m_busy)
        co_return;
    const AliveGuard alive = m_lifetime.guard();
    // busy is set before the first suspension, so a second click during the download returns at
    // the check above.
    m_busy = true;
    Q_EMIT changed();
    const AliveGuard progressAlive = m_lifetime.guard();
    // Each callback tests its guard before touching the model, since the service may call it after
    // a suspension.
    auto onProgress = [this, progressAlive](double fraction) {
        if (!progressAlive)
            return;
        m_progress = fraction;
        Q_EMIT changed();
    };
    auto onStatus = [this, progressAlive](const QString &text) {
        if (!progressAlive)
            return;
        m_statusText = text;
        Q_EMIT changed();
    };
    QString failure;
    bool failed = false;
    try {
        co_await m_service.downloadAndInstall(m_result, onProgress, onStatus);
    } catch (const UpdateDownloadRefused &refused) {
        failed = true;
        // Refused downloads get an "Exception: " prefix, while other failures show their message
        // alone.
        failure = QStringLiteral("Exception: ") + refused.message();
    } catch (const UpdateError &error) {
        failed = true;
        failure = error.message();
    } catch (const std::exception &error) {
        failed = true;
        failure = QString::fromUtf8(error.what());
    }
    if (!alive)
        co_return;
    if (!failed)
        co_return; // the process is ending; the dialog stays busy until it has
    m_hasError = true;
    m_error = failure;
    m_busy = false;
    Q_EMIT changed();
}
