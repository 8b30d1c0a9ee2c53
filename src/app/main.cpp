#include "app/app_root.h"
#include "platform/diagnostic_log.h"
#include "platform/lifecycle_io.h"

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
    if (!root.show())
        return 1;
    return app.exec();
}
