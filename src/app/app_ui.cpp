#include "app/app_ui.h"

#include <QUrl>

AppUi::AppUi() : m_context(&m_navigator, &m_dialogs, &m_notices)
{
    // The pages a screen may open by name; screens never name each other's QML.
    m_navigator.registerPage(QStringLiteral("gate"), QUrl(QStringLiteral("qrc:/Quillo/App/AuthGate.qml")));
    m_navigator.registerPage(QStringLiteral("training"), QUrl(QStringLiteral("qrc:/Quillo/Training/TrainingScreen.qml")));
    WindowUi::setInstance(&m_context);
}

AppUi::~AppUi()
{
    if (WindowUi::instance() == &m_context)
        WindowUi::setInstance(nullptr);
}
