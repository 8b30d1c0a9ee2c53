/*
 * Sets up the services that QML screens reach through static instances. The constructor registers
 * the account service and fills TrainingEnvironment with hooks for speech, the token, bank listing
 * and the settings page. The destructor unregisters the environment only if it is still this one.
 * show applies the stored theme, loads Main.qml and emits firstFrame once, on the first swapped
 * frame.
 */
#include "app/app_root.h"

#include "design/theme_mode.h"
#include "platform/keychain_secret_store.h"
#include "screens/settings/service_links.h"
#include "services/backend_url.h"
#include "services/models/model_download_service.h"
#include "services/models/production_model_stores.h"
#include "services/question_bank_api.h"
#include "services/settings_service.h"
#include "update/version_service.h"

#include <QQmlEngine>
#include <QQuickView>

AppRoot::AppRoot(QQuickView &view, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_auth(std::make_unique<KeychainSecretStore>())
{
    AuthService::setInstance(&m_auth);
    m_training.speech = &m_speech;
    // Counts the bytes each model still needs. The layout is migrated first. ASR bytes are counted
    // only when recognition is not ready, and TTS bytes only for the offline engine whose Kokoro
    // model is not ready; a ready model leaves its field at the default.
    m_training.pendingModelBytes = [](QString engine) -> QCoro::Task<PendingModelBytes> {
        const ModelDownloadService models(storedBackendHttpBase());
        auto migrating = models.migrateLayoutOnce();
        co_await migrating;
        PendingModelBytes pending;
        auto asrReady = models.isReady();
        if (!co_await asrReady) {
            auto asrBytes = models.asrPendingBytes();
            pending.asr = co_await asrBytes;
        }
        if (engine == QLatin1String("offline")) {
            auto ttsReady = models.isKokoroReady();
            if (!co_await ttsReady) {
                auto ttsBytes = models.kokoroPendingBytes();
                pending.tts = co_await ttsBytes;
            }
        }
        co_return pending;
    };
    // An absent token becomes an empty string.
    m_training.token = [this] { return m_auth.token().value_or(QString()); };
    m_training.listBanks = [](QString wsUrl, QString token) -> QCoro::Task<QuestionBankList> {
        const QuestionBankApi api = QuestionBankApi::fromWsUrl(wsUrl, token);
        auto listing = api.list();
        co_return co_await listing;
    };
    // The connection and account objects take owner as their QObject parent, so they live as long
    // as the page that asked. versions is added only while the service given to setVersionService
    // still exists, since the QPointer turns null once it is deleted.
    m_training.settingsProperties = [this](TrainingSocketService &socket, QObject *owner) {
        QVariantMap properties;
        properties.insert(QStringLiteral("connection"), QVariant::fromValue<QObject *>(new TrainingSocketConnection(socket, owner)));
        properties.insert(QStringLiteral("account"), QVariant::fromValue<QObject *>(new AuthServiceSession(m_auth, owner)));
        if (m_versions)
            properties.insert(QStringLiteral("versions"), QVariant::fromValue<QObject *>(m_versions.data()));
        return properties;
    };
    TrainingEnvironment::setInstance(&m_training);
}

AppRoot::~AppRoot()
{
    // Another environment registered since then is left in place.
    if (TrainingEnvironment::instance() == &m_training)
        TrainingEnvironment::setInstance(nullptr);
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
    // Connected before setSource so that the scene's first frame cannot be missed;
    // SingleShotConnection drops the link after one emission.
    connect(&m_view, &QQuickWindow::frameSwapped, this, &AppRoot::firstFrame, Qt::SingleShotConnection);
    m_view.setSource(QUrl(QStringLiteral("qrc:/Quillo/App/Main.qml")));
    // Only Ready counts as success; a source still loading or in error returns false.
    if (m_view.status() != QQuickView::Ready) {
        for (const QQmlError &error : m_view.errors())
            qCritical("[App] %s", qPrintable(error.toString()));
        return false;
    }
    return true;
}
