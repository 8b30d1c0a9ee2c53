#include "app/app_root.h"

#include "design/theme_mode.h"
#include "platform/keychain_secret_store.h"
#include "services/backend_url.h"
#include "services/settings_service.h"

#include <QQmlEngine>
#include <QQuickView>

AppRoot::AppRoot(QQuickView &view, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_auth(std::make_unique<KeychainSecretStore>())
{
    AuthService::setInstance(&m_auth);
}

void AppRoot::applyStoredTheme()
{
    // The stored theme is read before the first frame, so a macaron learner never sees an indigo
    // flash. Colour bindings follow themeMode from then on (AppColors notifies on change).
    themeMode().setValue(SettingsService().loadThemeMode());
}

bool AppRoot::show()
{
    applyStoredTheme();
    m_view.setResizeMode(QQuickView::SizeRootObjectToView);
    // The app's QML modules are compiled in: their qmldir files live under qrc:/<URI path>.
    m_view.engine()->addImportPath(QStringLiteral("qrc:/"));
    // The session gate gets the hosted endpoint; the screens it opens read the stored one later.
    m_view.setInitialProperties({{QStringLiteral("wsUrl"), backendurl::hostedEndpointUrl()}});
    connect(&m_view, &QQuickWindow::frameSwapped, this, &AppRoot::firstFrame, Qt::SingleShotConnection);
    m_view.setSource(QUrl(QStringLiteral("qrc:/Quillo/App/Main.qml")));
    if (m_view.status() != QQuickView::Ready) {
        for (const QQmlError &error : m_view.errors())
            qCritical("[App] %s", qPrintable(error.toString()));
        return false;
    }
    return true;
}
