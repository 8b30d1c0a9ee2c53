/*
 * Starts the desktop app: it sets identity, logging, locale and style, and exits early when
 * another instance holds the data folder. It then builds the window, the root and the update chain
 * and runs the event loop. These are stack locals declared so that each outlives what it is
 * handed: the view before the root, the installer before the version service, and the version
 * service before the startup check.
 */
#include "app/app_root.h"
#include "platform/diagnostic_log.h"
#include "platform/lifecycle_io.h"
#include "platform/single_instance_guard.h"
#include "update/app_update_installer.h"
#include "update/startup_update_check.h"
#include "update/update_signature.h"
#include "update/version_service.h"

#include "build_config.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QQuickStyle>
#include <QQuickView>
#include <QStandardPaths>

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quillo"));
    QApplication::setApplicationName(QStringLiteral("Quillo"));
    QApplication::setApplicationVersion(QString::fromLatin1(buildconfig::appVersion));
    // Closing the window ends the process explicitly; never quit because a menu closed.
    QApplication::setQuitOnLastWindowClosed(false);
    diagnosticlog::install();
    // A fixed English (US) default locale makes number and date formatting the same on every
    // system.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    // A second start on the same data folder shows the running window instead.
    SingleInstanceGuard instanceGuard(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    // A failed claim means another instance runs; this process then exits with 0.
    if (!instanceGuard.claim()) {
        qInfo("[App] already running: its window was asked to show");
        return 0;
    }

    QQuickView view;
    initAppLifecycle(view);
    QObject::connect(&instanceGuard, &SingleInstanceGuard::activationRequested, &view,
                     [&view] {
                         qInfo("[App] window shown for a second start");
                         lifecycle::showAndRaise(view);
                     });

    AppRoot root(view);
    // sinceStart is a local of main, so capturing it by reference stays valid for the whole run.
    QObject::connect(&root, &AppRoot::firstFrame, [&sinceStart] {
        qInfo("[App] first frame after %lld ms", static_cast<long long>(sinceStart.elapsed()));
    });
    // Once per run, after the first frame: offer a newer build (signed by our publisher key).
    UpdateSystem updateSystem;
    AppUpdateInstaller updateInstaller(updatesignature::publicKeyFromHex(buildconfig::updatePublicKey), updateSystem);
    VersionService versionService(AppBuild::current(), updateInstaller);
    root.setVersionService(&versionService);
    StartupUpdateCheck startupUpdateCheck(versionService, root.ui().navigator(), root.ui().dialogs());
    QObject::connect(&root, &AppRoot::firstFrame, &startupUpdateCheck, &StartupUpdateCheck::onFrameBuilt);
    // Exit code 1 when Main.qml does not load; show has already logged the errors.
    if (!root.show())
        return 1;
    return app.exec();
}
