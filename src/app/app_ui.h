#pragma once

#include "widgets/dialog_host.h"
#include "widgets/navigator.h"
#include "widgets/notices.h"
#include "widgets/window_ui.h"

// The window's UI plumbing for the run: one navigator with the app's pages registered by name,
// one dialog host, one notice bar, published to QML through WindowUi.
class AppUi
{
public:
    AppUi();
    ~AppUi();
    AppUi(const AppUi &) = delete;
    AppUi &operator=(const AppUi &) = delete;

    Navigator &navigator() { return m_navigator; }
    DialogHost &dialogs() { return m_dialogs; }
    Notices &notices() { return m_notices; }

private:
    Navigator m_navigator;
    DialogHost m_dialogs;
    Notices m_notices;
    WindowUi m_context;
};
