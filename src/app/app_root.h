#pragma once

#include "app/app_ui.h"

#include <QObject>

class QQuickView;

// The root view: puts the stored theme into effect and shows Main.qml (the application frame with
// its navigator, whose first page is the session gate) in the window that initAppLifecycle set up.
class AppRoot : public QObject
{
    Q_OBJECT
public:
    explicit AppRoot(QQuickView &view, QObject *parent = nullptr);

    // Loads the root QML. Returns false (with the errors logged) when it cannot be loaded.
    bool show();

    // The window's navigator, dialogs and notices.
    AppUi &ui() { return m_ui; }

signals:
    // The root's first frame has been drawn.
    void firstFrame();

private:
    void applyStoredTheme();

    QQuickView &m_view;
    AppUi m_ui;
};
