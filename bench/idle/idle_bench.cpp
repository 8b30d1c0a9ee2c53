// CPU time of an idle, connected training screen against a bare Qt Quick window, each shown for
// 30 s in a process of its own after a short settling time. Prints both and last "ratio: X"
// (ours / bare; a bare time under 1 ms counts as 1 ms). Our side is the real screen's QML with the
// controller double. Run it on an X display:
//   DISPLAY=:97 bench/idle_bench [seconds=30]
#include "widgets/window_ui.h"
#include "fake_training_controller.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(Quillo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_TrainingPlugin)

namespace {

// The real training screen with the controller double in the real controller's place.
QUrl screenCopy()
{
    static QTemporaryDir folder;
    const QUrl url = FakeTrainingController::writeScreenCopy(folder.path());
    if (url.isEmpty()) {
        qWarning("cannot copy the training screen");
        std::exit(1);
    }
    return url;
}

double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// The child: shows one window, settles, then reports the CPU time spent over the given seconds.
int child(int argc, char *argv[], bool ours, int seconds)
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    Navigator navigator;
    DialogHost dialogs;
    Notices notices;
    WindowUi context(&navigator, &dialogs, &notices);
    WindowUi::setInstance(&context);
    FakeTrainingController::registerAsTrainingController();
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(600, 800);
    if (ours) {
        view.setSource(screenCopy());
        FakeTrainingController *controller = FakeTrainingController::last();
        controller->connectionState = QStringLiteral("connected");
        controller->totalTokens = 4321;
        controller->contextRatio = 0.3;
        controller->masteryLine = QStringLiteral("已掌握 12 / 40");
        controller->notify();
        controller->turn.phase = QStringLiteral("awaitingAnswer");
        controller->turn.notify();
        const QStringList zh{QStringLiteral("苹果")};
        for (int i = 0; i < 20; ++i) {
            controller->conversation.append({{"type", "wordCard"}, {"cardDirection", "en2zh"}, {"cardEn", "apple"}, {"cardZh", zh}});
            controller->conversation.append({{"type", "text"}, {"text", QStringLiteral("Reply %1").arg(i)}});
            controller->conversation.append({{"type", "proximity"}, {"score", 0.8}, {"bandText", QStringLiteral("好")}});
        }
    } else {
        view.setSource(QUrl(QStringLiteral("qrc:/bench/BareIdle.qml")));
    }
    view.show();
    double start = 0;
    QTimer::singleShot(3000, &app, [&] { start = cpuMs(); });
    QTimer::singleShot(3000 + seconds * 1000, &app, [&] {
        std::printf("%.1f\n", cpuMs() - start);
        std::fflush(stdout);
        app.quit();
    });
    return app.exec();
}

double measure(const QString &self, const QString &mode, int seconds)
{
    QProcess p;
    p.start(self, {mode, QString::number(seconds)});
    p.waitForFinished((seconds + 30) * 1000);
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed().split('\n').last().toDouble();
}

} // namespace

int main(int argc, char *argv[])
{
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    if (mode == QLatin1String("--ours") || mode == QLatin1String("--bare"))
        return child(argc, argv, mode == QLatin1String("--ours"), argc > 2 ? atoi(argv[2]) : 30);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const double bare = measure(self, QStringLiteral("--bare"), seconds);
    const double ours = measure(self, QStringLiteral("--ours"), seconds);
    std::printf("bare Qt Quick window: %.1f ms CPU in %d s\n", bare, seconds);
    std::printf("idle training screen: %.1f ms CPU in %d s\n", ours, seconds);
    std::printf("ratio: %.2f\n", ours / std::max(1.0, bare));
    return 0;
}
