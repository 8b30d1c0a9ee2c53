/*
 * Holds the one WindowUi that QML sees: the app stores it with setInstance() before QML loads, and
 * create() hands that object to the engine, or builds a standalone set when none was stored.
 */
#include "widgets/window_ui.h"

#include "widgets/dialog_host.h"
#include "widgets/navigator.h"
#include "widgets/notices.h"

#include <QJSEngine>
#include <QQmlEngine>

namespace {
// A QPointer, so instance() gives null rather than a dangling pointer once the stored context is
// destroyed.
QPointer<WindowUi> registered;
} // namespace

WindowUi::WindowUi(Navigator *navigator, DialogHost *dialogs, Notices *notices, QObject *parent)
    : QObject(parent), m_navigator(navigator), m_dialogs(dialogs), m_notices(notices)
{
}

void WindowUi::setInstance(WindowUi *context)
{
    registered = context;
}

WindowUi *WindowUi::instance()
{
    return registered;
}

WindowUi *WindowUi::create(QQmlEngine *engine, QJSEngine *)
{
    if (registered) {
        // CppOwnership keeps the engine from deleting the app's object when it drops the
        // singleton.
        QJSEngine::setObjectOwnership(registered, QJSEngine::CppOwnership);
        return registered;
    }
    // A view loaded without the app (a test of one screen): its own, engine-owned set.
    auto *context = new WindowUi(nullptr, nullptr, nullptr, engine);
    // Parented to the context, so the three go when the engine deletes it.
    context->m_navigator = new Navigator(context);
    context->m_dialogs = new DialogHost(context);
    context->m_notices = new Notices(context);
    return context;
}
