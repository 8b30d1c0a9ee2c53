// The training conversation under load: 2,000 mixed items scrolled from top to bottom, then 100
// items appended one by one. Each frame is timed from its step (the scroll or the append, where the
// list makes and places its delegates) to the swap. Three runs, fed the same way:
//   - ours: the real training screen (controller double) with its conversation delegates;
//   - plain: the same screen whose list has plain text delegates instead, so that the title bar,
//     strips and input bar cost the same on both sides and the difference is the conversation's;
//   - bare: a bare ListView of plain text delegates alone in the window, for reference.
// Prints p50/p95 frame times of each, the share of the steps, whether an append rebuilt the list,
// and last "ratio: X" (ours p95 / plain p95). Run it on an X display (the test rig's Xvfb):
//   DISPLAY=:97 bench/conversation_bench [rounds=3]
#include "widgets/window_ui.h"
#include "fake_training_controller.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSet>
#include <QSurfaceFormat>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

Q_IMPORT_QML_PLUGIN(Quillo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_TrainingPlugin)

namespace {

constexpr int itemCount = 2000;
constexpr int appendCount = 100;

QVariantMap mixedItem(int i)
{
    const QStringList zh{QStringLiteral("苹果"), QStringLiteral("苹果树")};
    QVariantMap item;
    switch (i % 7) {
    case 0:
        item = {{"type", "wordCard"}, {"cardDirection", i % 2 ? "en2zh" : "zh2en"}, {"cardEn", "apple"}, {"cardZh", zh}};
        break;
    case 1: item = {{"type", "text"}, {"text", QStringLiteral("Tutor reply number %1: what does the word mean?").arg(i)}}; break;
    case 2: item = {{"type", "user"}, {"text", QStringLiteral("答案 %1").arg(i)}}; break;
    case 3:
        item = {{"type", "proximity"}, {"score", (i % 100) / 100.0}, {"bandText", QStringLiteral("很接近了")},
                {"answerDirection", i % 2 ? "en2zh" : ""}, {"answerEn", "apple"}, {"answerZh", zh}};
        break;
    case 4: item = {{"type", "system"}, {"text", QStringLiteral("通知 %1").arg(i)}}; break;
    case 5: item = {{"type", "thinking"}, {"text", QStringLiteral("thinking %1").arg(i)}}; break;
    default: item = {{"type", "text"}, {"text", QStringLiteral("A longer tutor reply that wraps over more than one line of the bubble, number %1.").arg(i)}}; break;
    }
    return item;
}

struct Result {
    QList<double> frames;
    // The part of each frame spent in the step itself (making and placing delegates).
    QList<double> steps;
    bool rebuilt = false;
};

double percentile(QList<double> v, double p)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.at(std::min<qsizetype>(v.size() - 1, qsizetype(p * (v.size() - 1) + 0.5)));
}

// Does one step (a scroll or an append: the list makes its new delegates there and then), waits
// for the next frame and returns how long the step and the frame took together.
template<typename Step>
double nextFrameMs(QQuickView &view, Step step, QList<double> *steps = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    step();
    if (steps)
        steps->append(clock.nsecsElapsed() / 1e6);
    // Sleep in the event loop until the swap: a polling loop would take a core from the render
    // thread and the rasteriser's threads.
    QEventLoop untilSwapped;
    const auto connection = QObject::connect(&view, &QQuickWindow::frameSwapped, &untilSwapped, &QEventLoop::quit);
    view.update();
    untilSwapped.exec();
    QObject::disconnect(connection);
    return clock.nsecsElapsed() / 1e6;
}

double nextFrameMs(QQuickView &view)
{
    return nextFrameMs(view, [] {});
}

QSet<QQuickItem *> delegates(QQuickItem *list)
{
    QSet<QQuickItem *> set;
    auto *content = list->property("contentItem").value<QQuickItem *>();
    for (QQuickItem *child : content->childItems())
        set.insert(child);
    return set;
}

enum class Kind { Ours, Plain, Bare };

// The plain side's item: the text of the mixed item, or a line naming it.
QVariantMap plainItem(int i)
{
    return {{"type", "text"}, {"text", mixedItem(i).value("text", QStringLiteral("item %1").arg(i))}};
}

Result run(Kind kind)
{
    FakeTrainingController::registerAsTrainingController();
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(600, 800);
    FakeConversation bare;
    if (kind == Kind::Bare) {
        view.setInitialProperties({{"conversation", QVariant::fromValue(static_cast<QObject *>(&bare))}});
        view.setSource(QUrl(QStringLiteral("qrc:/bench/BareList.qml")));
    } else {
        view.setSource(FakeTrainingController::screenCopyOrExit());
    }
    if (view.status() != QQuickView::Ready) {
        qWarning() << view.errors();
        std::exit(1);
    }
    auto *list = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("conversation"));
    if (!list) {
        qWarning("no list");
        std::exit(1);
    }
    if (kind == Kind::Plain) {
        // Owned by the list, so that it outlives the delegates made from it.
        auto *plainDelegate = new QQmlComponent(view.engine(), QUrl(QStringLiteral("qrc:/bench/PlainDelegate.qml")), list);
        if (!plainDelegate->isReady()) {
            qWarning() << plainDelegate->errors();
            std::exit(1);
        }
        list->setProperty("delegate", QVariant::fromValue(plainDelegate));
    }
    FakeConversation *model = &bare;
    if (kind != Kind::Bare) {
        FakeTrainingController *controller = FakeTrainingController::last();
        controller->connectionState = QStringLiteral("connected");
        controller->turn.phase = QStringLiteral("awaitingAnswer");
        controller->notify();
        controller->turn.notify();
        model = &controller->conversation;
    }
    for (int i = 0; i < itemCount; ++i)
        model->append(kind == Kind::Ours ? mixedItem(i) : plainItem(i));
    view.show();
    for (int i = 0; i < 10; ++i)
        nextFrameMs(view);
    Result result;
    // Scroll from the top to the bottom, 200 px a frame.
    QMetaObject::invokeMethod(list, "positionViewAtBeginning");
    nextFrameMs(view);
    for (int step = 0; step < 5000; ++step) {
        const auto scroll = [list] { list->setProperty("contentY", list->property("contentY").toDouble() + 200); };
        result.frames << nextFrameMs(view, scroll, &result.steps);
        if (list->property("atYEnd").toBool())
            break;
    }
    // Append items one by one at the end.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    nextFrameMs(view);
    for (int i = 0; i < appendCount; ++i) {
        const QSet<QQuickItem *> before = delegates(list);
        const QVariantMap added = kind == Kind::Ours ? mixedItem(itemCount + i) : plainItem(itemCount + i);
        const auto append = [model, &added] { model->append(added); };
        result.frames << nextFrameMs(view, append, &result.steps);
        const QSet<QQuickItem *> after = delegates(list);
        // A rebuild would replace every delegate; an append keeps all but those scrolled away.
        if (before.size() > 4 && (before & after).size() < before.size() / 2)
            result.rebuilt = true;
    }
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QGuiApplication app(argc, argv);
    Navigator navigator;
    DialogHost dialogs;
    Notices notices;
    WindowUi context(&navigator, &dialogs, &notices);
    WindowUi::setInstance(&context);

    // The three runs take turns, a few rounds of each, so that a slow spell of the machine falls
    // on all of them alike.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    Result bare, plain, ours;
    for (int round = 0; round < rounds; ++round) {
        for (auto [kind, into] : {std::pair{Kind::Bare, &bare}, {Kind::Plain, &plain}, {Kind::Ours, &ours}}) {
            const Result r = run(kind);
            into->frames += r.frames;
            into->steps += r.steps;
            into->rebuilt = into->rebuilt || r.rebuilt;
        }
    }
    const auto line = [](const char *name, const Result &r) {
        std::printf("%-34s %4lld frames, p50 %5.2f ms, p95 %5.2f ms; steps p50 %.2f ms, p95 %.2f ms; "
                    "an append rebuilt the list: %s\n",
                    name, qint64(r.frames.size()), percentile(r.frames, 0.5), percentile(r.frames, 0.95),
                    percentile(r.steps, 0.5), percentile(r.steps, 0.95), r.rebuilt ? "yes" : "no");
    };
    line("bare ListView alone (reference):", bare);
    line("screen with plain text delegates:", plain);
    line("screen with the conversation:", ours);
    std::printf("%d rounds\n", rounds);
    std::printf("screen with the conversation / bare ListView alone, p95: %.2f\n",
                percentile(ours.frames, 0.95) / percentile(bare.frames, 0.95));
    std::printf("ratio: %.2f\n", percentile(ours.frames, 0.95) / percentile(plain.frames, 0.95));
    return 0;
}
