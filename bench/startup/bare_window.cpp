// The toolkit floor for the start-up benchmark: a Qt Quick window built the same way as quillo
// (QApplication, Material style, a static QML module) that shows one rectangle and reports its
// first frame like quillo does.
#include <QApplication>
#include <QElapsedTimer>
#include <QQuickStyle>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Bench_BarePlugin)

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQuickView view;
    view.resize(1080, 720);
    view.setTitle(QStringLiteral("bare"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        qInfo("first frame after %lld ms", static_cast<long long>(sinceStart.elapsed()));
    }, Qt::SingleShotConnection);
    view.setSource(QUrl(QStringLiteral("qrc:/Bench/Bare/Bare.qml")));
    view.show();
    return app.exec();
}
