/*
 * Checks for an update and prompts once per process, from the first frame built.
 */
#include "update/startup_update_check.h"

#include "update/version_service.h"
#include "widgets/dialog_host.h"
#include "widgets/navigator.h"

namespace {
bool updateChecked = false;
} // namespace

StartupUpdateCheck::StartupUpdateCheck(VersionService &service, Navigator &navigator, DialogHost &dialogs, QObject *parent)
    : QObject(parent), m_service(service), m_navigator(&navigator), m_dialogs(&dialogs)
{
}

bool StartupUpdateCheck::hasRun()
{
    return updateChecked;
}

void StartupUpdateCheck::onFrameBuilt()
{
    if (updateChecked)
        return;
    updateChecked = true;
    // The QPointer members read null once the navigator or dialog host is destroyed; either case
    // ends this run without a check.
    if (!m_navigator || !m_navigator->currentPage() || !m_dialogs)
        return;
    m_service.checkAndPromptUpdate(m_dialogs);
}
