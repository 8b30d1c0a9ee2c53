#pragma once

#include "platform/lifetime.h"
#include "widgets/dialog_host.h"
#include "widgets/navigator.h"
#include "widgets/notices.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

// What every screen's controller takes from the window (the navigator, the dialog host and the
// notices, handed over by its QML) and the lifetime its coroutines check after each wait. A
// controller that the screen has disposed, or that is gone, navigates and shows nothing any more.
class ScreenController : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(Navigator *navigator READ navigator WRITE setNavigator NOTIFY collaboratorsChanged)
    Q_PROPERTY(DialogHost *dialogs READ dialogs WRITE setDialogs NOTIFY collaboratorsChanged)
    Q_PROPERTY(Notices *notices READ notices WRITE setNotices NOTIFY collaboratorsChanged)

public:
    ~ScreenController() override;

    Navigator *navigator() const { return m_navigator; }
    void setNavigator(Navigator *navigator);
    DialogHost *dialogs() const { return m_dialogs; }
    void setDialogs(DialogHost *dialogs);
    Notices *notices() const { return m_notices; }
    void setNotices(Notices *notices);

    // The screen has closed: nothing that was waiting touches it any more. A controller that owns
    // more (services, sockets) ends them too, after calling this.
    Q_INVOKABLE virtual void dispose();

Q_SIGNALS:
    void collaboratorsChanged();

protected:
    explicit ScreenController(QObject *parent = nullptr);

    // A guard to take before a wait and check after it.
    AliveGuard aliveGuard() const { return m_lifetime.guard(); }
    bool isDisposed() const { return m_lifetime.isEnded(); }
    // Shows a notice at the bottom of the window, when the window has handed its notices over.
    void notice(const QString &text, int durationMs = Notices::defaultDurationMs);

private:
    QPointer<Navigator> m_navigator;
    QPointer<DialogHost> m_dialogs;
    QPointer<Notices> m_notices;
    Lifetime m_lifetime;
};
