#pragma once

#include "app/app_ui.h"
#include "app/production_speech_factory.h"
#include "screens/training/training_environment.h"
#include "services/auth_service.h"
#include "update/version_service.h"

#include <QObject>
#include <QPointer>

class QQuickView;

// The root view: puts the stored theme into effect and shows Main.qml (the application frame with
// its navigator, whose first page is the session gate) in the window that initAppLifecycle set up.
// It owns the process's account service, over the system credential store, and registers it as
// AuthService::instance() for as long as it lives (the registration ends with it).
class AppRoot : public QObject
{
    Q_OBJECT
public:
    explicit AppRoot(QQuickView &view, QObject *parent = nullptr);
    ~AppRoot() override;

    AuthService &auth() { return m_auth; }

    // Loads the root QML. Returns false (with the errors logged) when it cannot be loaded.
    bool show();

    // The window's navigator, dialogs and notices.
    AppUi &ui() { return m_ui; }

    // The version service the settings page checks for updates with.
    void setVersionService(VersionService *versions) { m_versions = versions; }

Q_SIGNALS:
    // The root's first frame has been drawn.
    void firstFrame();

private:
    void applyStoredTheme();

    QQuickView &m_view;
    AuthService m_auth;
    AppUi m_ui;
    // The speech services (with the one offline synthesiser) and what the training screen takes
    // from the process, registered as TrainingEnvironment::instance() while the root lives.
    ProductionSpeechFactory m_speech;
    TrainingEnvironment m_training;
    QPointer<VersionService> m_versions;
};
