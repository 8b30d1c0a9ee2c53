/*
 * Stores the window collaborators that a screen's QML hands over, each in a QPointer that turns
 * null when its object is deleted. dispose() or destruction ends m_lifetime, so waiting coroutines
 * see the end.
 */
#include "widgets/screen_controller.h"

ScreenController::ScreenController(QObject *parent) : QObject(parent) {}

ScreenController::~ScreenController()
{
    // Ending here too covers a controller destroyed without dispose().
    m_lifetime.end();
}

void ScreenController::setNavigator(Navigator *navigator)
{
    m_navigator = navigator;
    Q_EMIT collaboratorsChanged();
}

void ScreenController::setDialogs(DialogHost *dialogs)
{
    m_dialogs = dialogs;
    Q_EMIT collaboratorsChanged();
}

void ScreenController::setNotices(Notices *notices)
{
    m_notices = notices;
    Q_EMIT collaboratorsChanged();
}

void ScreenController::dispose()
{
    m_lifetime.end();
}

void ScreenController::notice(const QString &text, int durationMs)
{
    if (m_notices)
        m_notices->show(text, durationMs);
}
