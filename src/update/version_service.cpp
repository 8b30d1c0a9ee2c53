/*
 * Runs the update check against the backend and drives the update dialog. checkForUpdate fetches
 * the version record through the shared network manager and passes the body to
 * evaluateVersionRecord. checkAndPromptUpdate builds on it for the start-up prompt and skips a
 * label stored as dismissed in QSettings. showUpdateDialog gives a model to the DialogHost and
 * records a skip answer, and downloadAndInstall forwards to the installer. The three check and
 * dialog coroutines take a guard from m_lifetime and return without touching members once it has
 * ended during a wait.
 */
#include "update/version_service.h"

#include "services/backend_url.h"
#include "services/http_exchange.h"
#include "services/settings_service.h"
#include "update/update_dialog_model.h"
#include "widgets/dialog_host.h"

#include <QCoroNetworkReply>
#include <QNetworkReply>
#include <QSettings>

#include <memory>

namespace {
// QSettings key under which the skipped update's label persists between runs.
const QString kDismissedUpdateVersion = QStringLiteral("dismissed_update_version");
// The answer string the dialog sets when the learner chooses to skip this version.
const QString kSkipAnswer = QStringLiteral("skip");
} // namespace

// The installer is held by reference, so it must outlive the service.
VersionService::VersionService(AppBuild app, UpdateInstaller &installer, QObject *parent)
    : QObject(parent), m_app(std::move(app)), m_installer(installer)
{
}

QUrl VersionService::dialogSource()
{
    return QUrl(QStringLiteral("qrc:/Quillo/Update/UpdateDialog.qml"));
}

QString VersionService::dismissedVersion()
{
    // An absent key reads as an empty QString.
    return QSettings().value(kDismissedUpdateVersion).toString();
}

void VersionService::saveDismissedVersion(const QString &label)
{
    QSettings settings;
    settings.setValue(kDismissedUpdateVersion, label);
    // sync() writes the value to storage now, not at some later point.
    settings.sync();
}

QCoro::Task<UpdateCheckResult> VersionService::checkForUpdate()
{
    // Taken before any wait and checked after it, so a service that has ended is never touched.
    const AliveGuard alive = m_lifetime.guard();
    const QString base = backendHttpBase(SettingsService().loadWsUrl());
    const QUrl url(base + QStringLiteral("/api/version"));
    // A base built from a bad stored endpoint can make the URL invalid, and no request is sent
    // then.
    if (!url.isValid())
        co_return UpdateCheckResult::failed();
    QNetworkRequest request(url);
    QNetworkReply *reply = httpexchange::networkManager().get(request);
    // deleteLater runs on every exit from the coroutine, including the early returns below.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply, [](QNetworkReply *r) { r->deleteLater(); });
    // A negative timeout means no deadline, so the wait ends only when the reply finishes.
    auto finished = qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
    co_await finished;
    if (!alive)
        co_return UpdateCheckResult::failed();
    // A network error leaves no status attribute, which reads as 0 and fails here like every
    // status other than 200.
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        qInfo("[Update] version check failed: %s", qUtf8Printable(reply->errorString()));
        co_return UpdateCheckResult::failed();
    }
    co_return evaluateVersionRecord(reply->readAll(), base, m_app);
}

QCoro::Task<void> VersionService::checkAndPromptUpdate(QPointer<DialogHost> dialogs)
{
    const AliveGuard alive = m_lifetime.guard();
    const UpdateCheckResult result = co_await checkForUpdate();
    if (!alive || result.status != UpdateCheckStatus::updateAvailable)
        co_return;
    // A label equal to the dismissed one stays silent, but any other available label shows the
    // dialog again.
    if (dismissedVersion() == result.latestVersion || !dialogs)
        co_return;
    co_await showUpdateDialog(dialogs, result, true);
}

QCoro::Task<void> VersionService::showUpdateDialog(QPointer<DialogHost> dialogs, UpdateCheckResult result, bool showSkip)
{
    const AliveGuard alive = m_lifetime.guard();
    if (!dialogs)
        co_return;
    // Deleted after the dialog (which binds to it) has been closed and deleted.
    auto *model = new UpdateDialogModel(*this, result, showSkip);
    QVariantMap properties;
    properties.insert(QStringLiteral("model"), QVariant::fromValue<QObject *>(model));
    const QVariant fallback(QStringLiteral("later"));
    const QUrl source = dialogSource();
    const QVariant answer = co_await dialogs->ask(source, properties, fallback);
    model->deleteLater();
    if (!alive)
        co_return;
    // Any other answer, including the "later" fallback for a dialog closed without one, leaves the
    // stored label unchanged.
    if (answer.toString() == kSkipAnswer)
        saveDismissedVersion(result.latestVersion);
}

QCoro::Task<void> VersionService::downloadAndInstall(UpdateCheckResult result, UpdateInstaller::ProgressCallback onProgress,
                                                     UpdateInstaller::StatusCallback onStatus)
{
    co_await m_installer.install(result.downloadUrl, result.archiveFileName, std::move(onProgress), std::move(onStatus));
}
