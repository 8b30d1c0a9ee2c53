// CPU time of an idle, connected training screen against a bare Qt Quick window, each shown in a
// process of its own. Each process measures two windows of the same length: the first starts 3 s
// after showing, the second 40 s after, once Qt's own housekeeping after the first layout is over
// (Qt trims its font cache every 10 s until the cache holds no more than the fonts in use; the
// training screen's many type sizes, its Chinese text and its emoji icons make that 2-3 rounds).
// Prints both windows of both and last "ratio: X" (ours / bare over the second window; a time
// under 1 ms counts as 1 ms). Our side is the real screen's QML with the controller double. Run it
// on an X display:
//   DISPLAY=:97 bench/idle_bench [seconds=30]
#include "widgets/window_ui.h"
#include "fake_training_controller.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <sys/resource.h>

#include <cstdio>
#include <utility>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(Quillo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_TrainingPlugin)

namespace {

constexpr int firstWindowMs = 3000;
constexpr int settledWindowMs = 40000;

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
        view.setSource(FakeTrainingController::screenCopyOrExit());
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
    // The two windows: {start in ms after showing, CPU time at its start}.
    struct Window { int startMs; double cpuAtStart = 0; double spent = -1; };
    Window windows[2] = {{firstWindowMs}, {settledWindowMs}};
    for (Window &w : windows) {
        QTimer::singleShot(w.startMs, &app, [&w] { w.cpuAtStart = cpuMs(); });
        QTimer::singleShot(w.startMs + seconds * 1000, &app, [&] {
            w.spent = cpuMs() - w.cpuAtStart;
            if (windows[0].spent >= 0 && windows[1].spent >= 0) {
                std::printf("%.1f %.1f\n", windows[0].spent, windows[1].spent);
                std::fflush(stdout);
                app.quit();
            }
        });
    }
    return app.exec();
}

// The CPU times of one child over its two windows.
std::pair<double, double> measure(const QString &self, const QString &mode, int seconds)
{
    QProcess p;
    p.start(self, {mode, QString::number(seconds)});
    p.waitForFinished(settledWindowMs + (seconds + 30) * 1000);
    const QStringList times = QString::fromLatin1(p.readAllStandardOutput()).trimmed().split('\n').last().split(' ');
    if (times.size() != 2) {
        std::fprintf(stderr, "%s gave no times\n", qPrintable(mode));
        std::exit(1);
    }
    return {times.at(0).toDouble(), times.at(1).toDouble()};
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
    const auto [bareFirst, bare] = measure(self, QStringLiteral("--bare"), seconds);
    const auto [oursFirst, ours] = measure(self, QStringLiteral("--ours"), seconds);
    std::printf("CPU time in %d s:                 from 3 s after showing   from 40 s after showing\n", seconds);
    std::printf("bare Qt Quick window:             %8.1f ms              %8.1f ms\n", bareFirst, bare);
    std::printf("idle training screen:             %8.1f ms              %8.1f ms\n", oursFirst, ours);
    std::printf("ratio from 3 s after showing: %.2f\n", oursFirst / std::max(1.0, bareFirst));
    std::printf("ratio: %.2f\n", ours / std::max(1.0, bare));
    return 0;
}
