#pragma once

#include <QObject>
#include <QPointer>

class DialogHost;
class Navigator;
class VersionService;

// The start-up update prompt: called at the end of each frame the root builds, it acts once per
// process. The flag is set before the check starts, so a failed check is not repeated; when the
// window has no page at that moment, no check is made in this run.
class StartupUpdateCheck : public QObject
{
    Q_OBJECT
public:
    StartupUpdateCheck(VersionService &service, Navigator &navigator, DialogHost &dialogs, QObject *parent = nullptr);

    void onFrameBuilt();

    // Whether this run has already had its check (process-wide).
    static bool hasRun();

private:
    VersionService &m_service;
    QPointer<Navigator> m_navigator;
    QPointer<DialogHost> m_dialogs;
};
