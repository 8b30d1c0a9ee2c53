#pragma once

#include "platform/lifetime.h"
#include "update/update_check_result.h"
#include "update/update_installer.h"
#include "update/version_record.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

class DialogHost;

// Asks the backend whether a newer desktop build exists and offers it in the update dialog.
// Holds no state of the check itself: every call asks anew.
class VersionService : public QObject
{
    Q_OBJECT
public:
    VersionService(AppBuild app, UpdateInstaller &installer, QObject *parent = nullptr);

    // GET <HTTP base of the stored endpoint>/api/version, read against the running build. Never
    // fails: every failure is the error result.
    QCoro::Task<UpdateCheckResult> checkForUpdate();
    // The start-up prompt: only an available update whose label the learner has not dismissed is
    // shown, with the skip button; nothing else is ever shown.
    QCoro::Task<void> checkAndPromptUpdate(QPointer<DialogHost> dialogs);
    // Shows the update dialog; completes when it has closed.
    QCoro::Task<void> showUpdateDialog(QPointer<DialogHost> dialogs, UpdateCheckResult result, bool showSkip = false);
    // Hands the result's URL and archive name to the installer.
    QCoro::Task<void> downloadAndInstall(UpdateCheckResult result, UpdateInstaller::ProgressCallback onProgress,
                                         UpdateInstaller::StatusCallback onStatus);

    // The label the learner asked not to be reminded of ("dismissed_update_version").
    static QString dismissedVersion();
    static void saveDismissedVersion(const QString &label);

    static QUrl dialogSource();

private:
    AppBuild m_app;
    UpdateInstaller &m_installer;
    Lifetime m_lifetime;
};
