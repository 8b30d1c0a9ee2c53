#include "app/app_root.h"
#include "platform/diagnostic_log.h"
#include "platform/lifecycle_io.h"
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
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    QQuickView view;
    initAppLifecycle(view);

    AppRoot root(view);
    QObject::connect(&root, &AppRoot::firstFrame, [&sinceStart] {
        qInfo("[App] first frame after %lld ms", static_cast<long long>(sinceStart.elapsed()));
    });
    // Once per run, after the first frame: offer a newer build (signed by our publisher key).
    UpdateSystem updateSystem;
    AppUpdateInstaller updateInstaller(updatesignature::publicKeyFromHex(buildconfig::updatePublicKey), updateSystem);
    VersionService versionService(AppBuild::current(), updateInstaller);
    StartupUpdateCheck startupUpdateCheck(versionService, root.ui().navigator(), root.ui().dialogs());
    QObject::connect(&root, &AppRoot::firstFrame, &startupUpdateCheck, &StartupUpdateCheck::onFrameBuilt);
    if (!root.show())
        return 1;
    return app.exec();
}
