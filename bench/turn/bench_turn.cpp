// Measures (a) a push-to-talk release until the "practice" frame reaches the server, and (b) an
// "agent_text" frame until the synthesiser was asked to speak and the conversation shows the
// question. Prints the medians and, last, "ratio: X" = median(a) / 2000 ms (the answer's wait).

#include "screens/training/training_controller.h"
#include "screens/training/training_environment.h"
#include "services/settings_service.h"

#include "fake_speech_service_factory.h"
#include "local_peer.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Runs the event loop in slices of at most 5 ms until done() holds, and returns false once more
// than timeoutMs has passed. Socket traffic and signals are delivered only inside this loop, so
// the timestamp lambdas below fire only while it runs.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Called only after the loop has run at least once, since runs is at least 1. An even count
// averages the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Each frame carries one en2zh question card, and only its id changes from run to run.
QString questionFrame(int i)
{
    const nlohmann::json card = {{"type", "question"}, {"id", i}, {"en", "apple"}, {"zh", {"苹果"}}, {"direction", "en2zh"}};
    return QString::fromStdString(
        nlohmann::json{{"type", "agent_text"}, {"text", "What does apple mean?"}, {"cards", {card}}}.dump());
}

} // namespace

int main(int argc, char *argv[])
{
    testsupport::isolateUserDirs();
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    // Each failure after this point has its own exit code, from 2 to 7, for the step that stalled.
    LocalPeer peer;
    if (!peer.listen())
        return 1;
    SettingsService().saveWsUrl(peer.url());
    FakeSpeechServiceFactory speech;
    TrainingEnvironment env;
    env.speech = &speech;
    // The model-download decision is fixed to yes, the token to empty, and the bank list to empty.
    env.modelDownloadDecision = true;
    env.token = [] { return QString(); };
    env.listBanks = [](QString, QString) -> QCoro::Task<QuestionBankList> { co_return QuestionBankList{}; };
    TrainingController controller(&env);
    controller.setWsUrl(peer.url());
    controller.start();
    // Setup is complete once the peer has received the start frame and holds a client socket; the
    // handlers below connect to that socket.
    if (!waitFor([&] { return peer.received.contains(QStringLiteral("{\"type\":\"start\"}")) && peer.client(); }))
        return 2;
    TurnTaking *turn = controller.turn();
    ConversationModel *rows = controller.conversation();
    FakeTtsService &tts = *speech.offlineTts;

    // One clock serves both measurements; its nanosecond stamps are divided by 1e6 to give ms.
    QElapsedTimer clock;
    clock.start();
    qint64 frameAt = -1;
    // Any frame containing the quoted word practice stamps frameAt; it is reset to -1 before each
    // release, so only the frame that follows the release counts.
    QObject::connect(peer.client(), &QWebSocket::textMessageReceived, [&](const QString &frame) {
        if (frame.contains(QStringLiteral("\"practice\"")))
            frameAt = clock.nsecsElapsed();
    });
    qint64 cardAt = -1;
    // Stamps cardAt when the newest conversation row is a word card.
    QObject::connect(rows, &QAbstractItemModel::rowsInserted, [&] {
        if (rows->last()->type == MessageItem::Type::wordCard)
            cardAt = clock.nsecsElapsed();
    });

    std::vector<double> release, reply;
    for (int i = 0; i < runs; ++i) {
        // (b) the tutor's question.
        const qsizetype spokenBefore = tts.spoken.size();
        cardAt = -1;
        const qint64 sentAt = clock.nsecsElapsed();
        peer.sendToClient(questionFrame(i + 1));
        if (!waitFor([&] { return cardAt >= 0; }))
            return 3;
        // Each question frame must cause exactly one new speak call, or the run exits with 4.
        if (tts.spoken.size() != spokenBefore + 1)
            return 4;
        reply.push_back((cardAt - sentAt) / 1e6);
        // Skipping the speech must leave the turn awaiting an answer before a hold begins.
        turn->onSkipSpeech();
        if (turn->phase() != TurnTaking::Phase::awaitingAnswer)
            return 5;

        // (a) a hold with one utterance, then the release.
        turn->onRecordStart();
        if (!waitFor([&] { return turn->isRecording(); }))
            return 6;
        // The final recognition result arrives during the hold, before the release, so measurement
        // (a) excludes recognition time.
        speech.lastAsr()->emitResult(AsrResult::finalResult(QStringLiteral("apple %1").arg(i)));
        frameAt = -1;
        const qint64 releasedAt = clock.nsecsElapsed();
        turn->onRecordSend();
        if (!waitFor([&] { return frameAt >= 0; }))
            return 7;
        release.push_back((frameAt - releasedAt) / 1e6);
    }
    const double a = median(release);
    const double b = median(reply);
    std::printf("release -> practice frame at server: median %.2f ms (%d runs)\n", a, runs);
    std::printf("agent_text frame -> speak + conversation updated: median %.3f ms\n", b);
    // The median release time is divided by 2000 ms: 3 ms prints 0.0015.
    std::printf("ratio: %.4f\n", a / 2000.0);
    controller.dispose();
    return 0;
}
