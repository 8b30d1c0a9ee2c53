#pragma once

#include <QString>

class QWindow;

// Window and notification-area set-up. initAppLifecycle gives the window its size limits, title
// and centred position, shows it, takes over its close button, and puts the tray icon with its
// two-item menu in place. Both ways of quitting (the close button, the tray's "退出") end the
// process at once with exit code 0; there is no shutdown sequence.
//
// Only the tray icon step is guarded: a missing "app_icon.ico" leaves the tray with a generic icon
// and is otherwise ignored. The lifecycle object lives for the rest of the process.
void initAppLifecycle(QWindow &window);

namespace lifecycle {

// Shows the window in front and active, as the tray does: a minimised window comes back in the
// state it had before (maximised stays maximised).
void showAndRaise(QWindow &window);

// "<dir of the running executable>/app_icon.ico"
QString trayIconPath();

} // namespace lifecycle
