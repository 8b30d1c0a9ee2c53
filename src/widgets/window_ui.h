#pragma once

#include "widgets/dialog_host.h"
#include "widgets/navigator.h"
#include "widgets/notices.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

// How a screen's QML reaches the window's navigation, dialogs and notices to hand them to its
// controller: `WindowUi.navigator` and so on. The app makes the three and registers them here
// before any QML loads.
class WindowUi : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The window's page stack.
    Q_PROPERTY(Navigator *navigator READ navigator CONSTANT)
    // Modal dialogs with an awaited answer.
    Q_PROPERTY(DialogHost *dialogs READ dialogs CONSTANT)
    // The transient notice at the bottom of the window.
    Q_PROPERTY(Notices *notices READ notices CONSTANT)

public:
    WindowUi(Navigator *navigator, DialogHost *dialogs, Notices *notices, QObject *parent = nullptr);

    // The context QML gets; the app owns it and keeps it for the whole run.
    static void setInstance(WindowUi *context);
    static WindowUi *instance();
    // The QML singleton: the registered context (a bare one when none was registered).
    static WindowUi *create(QQmlEngine *engine, QJSEngine *scriptEngine);

    Navigator *navigator() const { return m_navigator; }
    DialogHost *dialogs() const { return m_dialogs; }
    Notices *notices() const { return m_notices; }

private:
    Navigator *m_navigator;
    DialogHost *m_dialogs;
    Notices *m_notices;
};
