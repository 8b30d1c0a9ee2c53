#include "platform/diagnostic_log.h"

#include <QApplication>
#include <QQuickView>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quillo"));
    QApplication::setApplicationName(QStringLiteral("Quillo"));
    diagnosticlog::install();

    QQuickView view;
    view.setTitle(QStringLiteral("Quillo"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/Quillo/App/Main.qml")));
    view.resize(1080, 720);
    view.show();
    return app.exec();
}
