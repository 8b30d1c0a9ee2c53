/*
 * Drives a TrainingController end to end against a LocalPeer websocket server, a ManualClock, fake
 * speech services and a FakeDialogs host, with a fresh set made by init for each test. Each test
 * starts the screen with open(), which waits for the one start frame, and most then call
 * openWindow() so that a question is current and the answer window is open. Timers fire only when
 * a test advances the manual clock, so the advances follow the controller's delays: 300 ms before
 * capture, 400 ms before capture restarts after speech, and 2000 ms before a gathered answer is
 * sent. Frames the peer receives are compared as exact strings, and rows are compared through
 * their type names.
 */
#include "screens/training/training_controller.h"
#include "screens/training/training_environment.h"
#include "services/models/model_download_service.h"
#include "services/settings_service.h"
#include "services/training_socket_service.h"

#include "fake_speech_service_factory.h"
#include "local_peer.h"
#include "manual_clock.h"
#include "task_runner.h"
#include "test_support.h"

#include <QtTest>

#include <memory>

namespace {

// Answers every dialog with `answer` (or leaves it open while `hold` is set, until released).
class FakeDialogs : public DialogHost
{
public:
    // Holds the properties map of each ask call in call order; tests read the title and button
    // texts from it. A map is recorded even when the dialog is held open.
    QList<QVariantMap> asked;
    // Returned when held is null; the default false stands for declining.
    QVariant answer = false;
    // While set, ask waits on this completion instead of answering at once; closedDuringWaits uses
    // it to keep a dialog open past dispose.
    std::shared_ptr<Completion<QVariant>> held;

    // The source and the default answer are ignored. The properties are recorded before any wait,
    // so asked.size() counts dialogs that are still open.
    QCoro::Task<QVariant> ask(QUrl source, QVariantMap properties, QVariant defaultAnswer) override
    {
        asked << properties;
        if (held) {
            // Copies the shared pointer so the completion stays alive while the coroutine is
            // suspended, even if held is reset or replaced meanwhile.
            auto keep = held;
            auto waiting = keep->wait();
            co_return co_await waiting;
        }
        co_return answer;
    }
};

// A recogniser whose capture never runs: startListening completes and nothing listens.
class DeafAsrService : public FakeAsrService
{
public:
    // Deaf by default; tests set it to false to let the base class start capture, and back to true
    // to make restarts fail.
    bool deaf = true;

    // When deaf, the base class is never called, so only the attempt is recorded.
    QCoro::Task<> startListening() override
    {
        if (!deaf)
            return FakeAsrService::startListening();
        return deafStart();
    }

private:
    QCoro::Task<> deafStart()
    {
        // Records the attempt under the same name the tests count, so deaf attempts show up in
        // calls.count("startListening").
        calls << QStringLiteral("startListening");
        co_return;
    }
};

// Swapped in by tests that need a recogniser that fails to listen. The raw pointer is appended to
// asrServices before ownership moves to the caller.
class DeafSpeechFactory : public FakeSpeechServiceFactory
{
public:
    std::unique_ptr<AsrService> createAsrService() override
    {
        auto service = std::make_unique<DeafAsrService>();
        asrServices.append(service.get());
        return service;
    }
};

// Must match the controller's frame character for character, because peer frames are compared as
// strings.
const QString startFrame = QStringLiteral("{\"type\":\"start\"}");

// nlohmann::json keeps object keys sorted, so the dump is always
// {"type":"practice","user_text":...}, in the same compact form the comparisons expect.
QString practiceFrame(const QString &text)
{
    return QString::fromStdString(nlohmann::json{{"type", "practice"}, {"user_text", text.toStdString()}}.dump());
}

// Builds an agent_text message with one question card (id 7, en2zh, English word en). The text is
// what gets spoken, and the card is what makes the question current.
QString questionMessage(const QString &text, const QString &en = QStringLiteral("apple"))
{
    nlohmann::json card = {{"type", "question"},
                           {"id", 7},
                           {"en", en.toStdString()},
                           {"zh", {"苹果"}},
                           {"direction", "en2zh"}};
    return QString::fromStdString(
        nlohmann::json{{"type", "agent_text"}, {"text", text.toStdString()}, {"cards", {card}}}.dump());
}

// Turns the rows into a list of type names, so a test can check the order of rows with a single
// comparison.
QStringList types(const ConversationModel &model)
{
    QStringList out;
    for (const MessageItem &item : model.items())
        out << MessageItem::typeName(item.type);
    return out;
}

} // namespace

// Each test gets new fakes from init(). cleanup() destroys the controller before the environment
// and the peer it refers to.
class TestTrainingController : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalPeer> m_peer;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<FakeSpeechServiceFactory> m_speech;
    std::unique_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<Notices> m_notices;
    std::unique_ptr<Navigator> m_navigator;
    std::unique_ptr<TrainingEnvironment> m_env;
    std::unique_ptr<TrainingController> m_controller;
    // Returned by the environment's pendingModelBytes on each call; set it before open().
    PendingModelBytes m_pending;
    // Served by listBanks; init puts in bank 3 with 40 total, and bankReturnPath changes
    // currentId.
    QuestionBankList m_banks;
    // Makes listBanks throw from inside its coroutine, to test a failed lookup.
    bool m_banksFail = false;
    int m_bankLookups = 0;

    // The recogniser most recently created by the factory that is installed now.
    FakeAsrService *asr() { return m_speech->lastAsr(); }
    // The static_cast relies on the controller's synthesiser coming from the fake factory.
    FakeTtsService *tts() { return static_cast<FakeTtsService *>(m_controller->tts()); }
    TurnTaking *turn() { return m_controller->turn(); }
    ConversationModel *rows() { return m_controller->conversation(); }
    // Wires in the peer URL and the fake dialog, notice and navigator hosts, but does not start
    // the controller.
    std::unique_ptr<TrainingController> makeController()
    {
        auto controller = std::make_unique<TrainingController>(m_env.get());
        controller->setWsUrl(m_peer->url());
        controller->setDialogs(m_dialogs.get());
        controller->setNotices(m_notices.get());
        controller->setNavigator(m_navigator.get());
        return controller;
    }

    // Opens the screen and waits for the round's "start".
    void open()
    {
        // Replaces any earlier controller, so a test can open a second screen after resetting the
        // first.
        m_controller = makeController();
        m_controller->start();
        // QTRY waits for the asynchronous connection; the count checks that exactly one start
        // frame was sent.
        QTRY_COMPARE(m_peer->received.count(startFrame), 1);
    }

    // A question arrives and the window opens 500 ms later.
    void openWindow()
    {
        m_peer->sendToClient(questionMessage(QStringLiteral("What does apple mean?")));
        QTRY_VERIFY(m_controller->currentQuestion().has_value());
        // No speech events are sent, so the window opens on the 500 ms timer alone.
        m_clock->advance(500);
        QCOMPARE(turn()->phaseName(), QStringLiteral("awaitingAnswer"));
    }

private Q_SLOTS:
    // Runs once, before any SettingsService write made in init.
    void initTestCase() { testsupport::isolateUserDirs(); }

    void init()
    {
        m_peer = std::make_unique<LocalPeer>();
        QVERIFY(m_peer->listen());
        // The settings are written before each controller exists, because the controller reads
        // them when it starts.
        SettingsService().saveWsUrl(m_peer->url());
        SettingsService().saveLlmLevel(QStringLiteral("intermediate"));
        SettingsService().saveTtsEngine(QStringLiteral("offline"));
        SettingsService().saveShowQuestionCards(true);
        m_clock = std::make_unique<ManualClock>();
        m_speech = std::make_unique<FakeSpeechServiceFactory>();
        m_dialogs = std::make_unique<FakeDialogs>();
        m_notices = std::make_unique<Notices>();
        m_navigator = std::make_unique<Navigator>();
        m_navigator->registerPage(QStringLiteral("settings"), QUrl(QStringLiteral("qrc:/none/Settings.qml")));
        m_navigator->registerPage(QStringLiteral("questionBanks"), QUrl(QStringLiteral("qrc:/none/Banks.qml")));
        m_pending = {};
        m_banks = {};
        m_banks.currentId = 3;
        QuestionBankEntry bank;
        bank.id = 3;
        bank.stats.total = 40;
        m_banks.banks << bank;
        m_banksFail = false;
        m_bankLookups = 0;
        m_env = std::make_unique<TrainingEnvironment>();
        m_env->speech = m_speech.get();
        m_env->clock = m_clock.get();
        // Time moves only through advance(), so every timer in the controller is stepped by the
        // tests.
        m_env->now = [this] { return m_clock->now(); };
        m_env->token = [] { return QStringLiteral("tok"); };
        // The coroutine returns m_pending as it is when called, which is at start, not at init.
        m_env->pendingModelBytes = [this](QString) -> QCoro::Task<PendingModelBytes> { co_return m_pending; };
        m_env->listBanks = [this](QString, QString) -> QCoro::Task<QuestionBankList> {
            ++m_bankLookups;
            if (m_banksFail)
                throw std::runtime_error("offline");
            co_return m_banks;
        };
    }

    // The controller goes first because it holds pointers into the environment, the hosts and the
    // peer's connection.
    void cleanup()
    {
        m_controller.reset();
        m_env.reset();
        m_peer.reset();
    }

    void startShowsGreetingAndAsksForModelsOnce()
    {
        // Pending sizes of 2 MiB and 3 MiB; the dialog is accepted.
        m_pending = {2 * 1048576, 3 * 1048576};
        m_dialogs->answer = true;
        open();
        QCOMPARE(m_dialogs->asked.size(), 1);
        QCOMPARE(m_dialogs->asked[0].value(QStringLiteral("title")).toString(), QStringLiteral("下载离线语音模型"));
        QCOMPARE(m_dialogs->asked[0].value(QStringLiteral("acceptText")).toString(), QStringLiteral("立即下载"));
        QCOMPARE(m_dialogs->asked[0].value(QStringLiteral("rejectText")).toString(), QStringLiteral("以后再说"));
        // Accepting the dialog sets downloadAllowed.
        QVERIFY(downloadAllowed);
        QCOMPARE(types(*rows()), QStringList{QStringLiteral("text")});
        QCOMPARE(rows()->items()[0].text, QString::fromUtf16(TrainingController::greeting));
        // The synthesiser is set to zh-CN and then given rate 1 and pitch 1 before anything is
        // spoken.
        QCOMPARE(tts()->calls.mid(0, 3), (QStringList{QStringLiteral("initialize:zh-CN"), QStringLiteral("rate:1"),
                                                      QStringLiteral("pitch:1")}));
        QCOMPARE(asr()->calls, QStringList{QStringLiteral("initialize")});
        QCOMPARE(m_controller->currentBankId(), 3);
        QCOMPARE(m_controller->mastery()->total, 40);
        QCOMPARE(m_controller->connectionState(), QStringLiteral("connected"));
        QCOMPARE(turn()->phaseName(), QStringLiteral("booting"));
        QCOMPARE(turn()->turnHint(), QStringLiteral("准备中，稍候…"));
        // The token from env->token goes into the query of the websocket request.
        QVERIFY(m_peer->requestUrls[0].query().contains(QStringLiteral("token=tok")));

        // A second screen in the same process reuses the answer: declining now changes nothing.
        m_controller.reset();
        m_dialogs->answer = false;
        open();
        QCOMPARE(m_dialogs->asked.size(), 1);
        QVERIFY(downloadAllowed);
    }

    void declinedDownloadAndFailedBankLookupStillStart()
    {
        // The sizes -1 and 0, a declined dialog and a bank lookup that throws. The start frame is
        // still sent, with bank id 0 and no mastery.
        m_pending = {-1, 0};
        m_dialogs->answer = false;
        m_banksFail = true;
        open();
        QCOMPARE(m_dialogs->asked.size(), 1);
        QVERIFY(!downloadAllowed);
        QCOMPARE(m_controller->currentBankId(), 0);
        QVERIFY(!m_controller->mastery());
    }

    void questionSpokenThenWindowOpens_data()
    {
        // The second row shows that text starting with a Latin letter but holding Chinese
        // characters is spoken as zh-CN.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("showCards");
        QTest::newRow("english, cards") << QStringLiteral("What does apple mean?") << QStringLiteral("en-US") << true;
        QTest::newRow("chinese, no cards") << QStringLiteral("a苹果树") << QStringLiteral("zh-CN") << false;
    }
    void questionSpokenThenWindowOpens()
    {
        QFETCH(QString, text);
        QFETCH(QString, language);
        QFETCH(bool, showCards);
        SettingsService().saveShowQuestionCards(showCards);
        open();
        m_peer->sendToClient(questionMessage(text));
        QTRY_VERIFY(m_controller->currentQuestion().has_value());
        QCOMPARE(tts()->spoken.last(), qMakePair(text, language));
        // The rows are the greeting, then the question text, then a wordCard only when cards are
        // shown.
        QCOMPARE(types(*rows()), showCards ? (QStringList{"text", "text", "wordCard"}) : (QStringList{"text", "text"}));
        QCOMPARE(turn()->phaseName(), QStringLiteral("booting"));
        // Active speech does not hold the window back: it opens exactly 500 ms after the question,
        // at 499 + 1.
        tts()->setActive(true);
        QCOMPARE(turn()->turnHint(), QStringLiteral("准备中，稍候…"));
        m_clock->advance(499);
        QCOMPARE(turn()->phaseName(), QStringLiteral("booting"));
        m_clock->advance(1);
        QCOMPARE(turn()->phaseName(), QStringLiteral("awaitingAnswer"));
        QCOMPARE(turn()->turnHint(), QString());
    }

    // Speech that starts and then ends opens the window at once, with no clock advance.
    void silenceOpensWindowBeforeTimer()
    {
        open();
        m_peer->sendToClient(questionMessage(QStringLiteral("Hello")));
        QTRY_VERIFY(m_controller->currentQuestion().has_value());
        tts()->setActive(true);
        tts()->setActive(false);
        QCOMPARE(turn()->phaseName(), QStringLiteral("awaitingAnswer"));
    }

    void speechOffOpensWindowAtOnce()
    {
        open();
        // The toggle turns speech off and stops any speech in progress.
        m_controller->onTtsToggle();
        QVERIFY(!m_controller->ttsEnabled());
        QCOMPARE(tts()->calls.last(), QStringLiteral("stop"));
        m_peer->sendToClient(questionMessage(QStringLiteral("Hello")));
        QTRY_VERIFY(m_controller->currentQuestion().has_value());
        // The text comes before the card in the message, so no question was current for it.
        QCOMPARE(turn()->phaseName(), QStringLiteral("booting"));
        m_peer->sendToClient(QStringLiteral("{\"type\":\"agent_text\",\"text\":\"Take your time.\"}"));
        QTRY_COMPARE(rows()->last()->text, QStringLiteral("Take your time."));
        // With speech off and a question current, the plain agent_text opens the window at once,
        // and nothing is spoken.
        QCOMPARE(turn()->phaseName(), QStringLiteral("awaitingAnswer"));
        QVERIFY(tts()->spoken.isEmpty());
    }

    // Typed parts are trimmed and joined with one space. " apple " and "pie" become "apple pie".
    void twoTypedWordsMakeOneAnswer()
    {
        open();
        openWindow();
        turn()->onUserText(QStringLiteral(" apple "));
        // The second word comes 1500 ms after the first and restarts the 2000 ms flush, so the
        // answer goes out 2000 ms after "pie", not 2000 ms after "apple".
        m_clock->advance(1500);
        turn()->onUserText(QStringLiteral("pie"));
        QCOMPARE(rows()->last()->type, MessageItem::Type::pending);
        QCOMPARE(rows()->last()->text, QStringLiteral("apple pie"));
        m_clock->advance(1999);
        QVERIFY(!m_peer->received.contains(practiceFrame(QStringLiteral("apple pie"))));
        m_clock->advance(1);
        QCOMPARE(rows()->last()->type, MessageItem::Type::user);
        QCOMPARE(rows()->last()->text, QStringLiteral("apple pie"));
        QCOMPARE(turn()->phaseName(), QStringLiteral("processing"));
        QVERIFY(turn()->inputLocked());
        QCOMPARE(turn()->turnHint(), QStringLiteral("老师思考中，请稍候…"));
        QTRY_COMPARE(m_peer->received.last(), practiceFrame(QStringLiteral("apple pie")));
        // Two frames: the start frame and the one practice frame.
        QCOMPARE(m_peer->received.count(), 2);
        // The lock ends after 8 s.
        m_clock->advance(8000);
        QVERIFY(!turn()->inputLocked());
    }

    // In booting, typing adds no row. The debug dialog forces the window only when it is accepted;
    // a forced window takes typing even while input is locked and processing.
    void processingIgnoresTypingUnlessForced()
    {
        open();
        QCOMPARE(turn()->phaseName(), QStringLiteral("booting"));
        turn()->onUserText(QStringLiteral("early"));
        QCOMPARE(rows()->count(), 1);
        m_dialogs->answer = false;
        // finishTask runs the task to its end, and an empty string is expected for each task here.
        QCOMPARE(finishTask(turn()->toggleInputWindowTask()), QString());
        QVERIFY(!turn()->inputWindowForced());
        QCOMPARE(m_dialogs->asked.last().value(QStringLiteral("title")).toString(), QStringLiteral("调试功能"));
        m_dialogs->answer = true;
        QCOMPARE(finishTask(turn()->toggleInputWindowTask()), QString());
        QVERIFY(turn()->inputWindowForced());
        QCOMPARE(turn()->turnHint(), QString());
        turn()->onUserText(QStringLiteral("forced"));
        m_clock->advance(2000);
        QTRY_COMPARE(m_peer->received.last(), practiceFrame(QStringLiteral("forced")));
        // Locked and processing: still accepted while forced.
        turn()->onUserText(QStringLiteral("again"));
        m_clock->advance(2000);
        QTRY_COMPARE(m_peer->received.last(), practiceFrame(QStringLiteral("again")));
        // A third toggle ends the forcing, and typing is dropped again, so no pending row appears.
        QCOMPARE(finishTask(turn()->toggleInputWindowTask()), QString());
        QVERIFY(!turn()->inputWindowForced());
        turn()->onUserText(QStringLiteral("ignored"));
        QVERIFY(rows()->last()->type != MessageItem::Type::pending);
    }

    // recordStart stops speech at once, but capture begins only after the 300 ms pause.
    void holdGathersTwoUtterances()
    {
        open();
        openWindow();
        tts()->setActive(true);
        auto start = turn()->recordStart();
        QCOMPARE(tts()->calls.last(), QStringLiteral("stop"));
        QVERIFY(!turn()->isRecording());
        m_clock->advance(300);
        QVERIFY(start.isReady());
        QVERIFY(turn()->isRecording());
        QVERIFY(asr()->isListening());
        // An interim marker shows the placeholder live text, and the next final result clears it.
        asr()->emitResult(AsrResult::interimMarker());
        QCOMPARE(turn()->liveText(), QStringLiteral("识别中…"));
        asr()->emitResult(AsrResult::finalResult(QStringLiteral("one")));
        QCOMPARE(turn()->liveText(), QString());
        asr()->emitResult(AsrResult::finalResult(QStringLiteral("。")));
        asr()->emitResult(AsrResult::finalResult(QStringLiteral("2 two")));
        // A result that is only a full stop adds nothing, so the buffer is "one 2 two".
        QCOMPARE(turn()->bufferedText(), QStringLiteral("one 2 two"));
        QVERIFY(rows()->last()->type != MessageItem::Type::pending);
        QCOMPARE(finishTask(turn()->recordSend()), QString());
        QVERIFY(!turn()->isRecording());
        QCOMPARE(asr()->calls.last(), QStringLiteral("stopListening"));
        // While recording, the buffer gets no pending row; sending moves it into the last row.
        QCOMPARE(rows()->last()->text, QStringLiteral("one 2 two"));
        // A late result within the 2 s joins the answer.
        m_clock->advance(1000);
        asr()->emitResult(AsrResult::finalResult(QStringLiteral("three")));
        // "three" arrives 1000 ms after the send and restarts the 2000 ms flush. The frame goes
        // out 3000 ms after the send.
        m_clock->advance(1999);
        QVERIFY(!m_peer->received.contains(practiceFrame(QStringLiteral("one 2 two three"))));
        m_clock->advance(1);
        QTRY_COMPARE(m_peer->received.last(), practiceFrame(QStringLiteral("one 2 two three")));
    }

    // Cancelling drops both the typed text and the spoken text. Even after 5000 ms only the start
    // frame has been sent.
    void cancelDropsEverything()
    {
        open();
        openWindow();
        turn()->onUserText(QStringLiteral("typed"));
        auto start = turn()->recordStart();
        m_clock->advance(300);
        asr()->emitResult(AsrResult::finalResult(QStringLiteral("spoken")));
        QCOMPARE(finishTask(turn()->recordCancel()), QString());
        QCOMPARE(asr()->calls.last(), QStringLiteral("cancelListening"));
        QVERIFY(rows()->last()->type != MessageItem::Type::pending);
        QCOMPARE(turn()->bufferedText(), QString());
        m_clock->advance(5000);
        QCOMPARE(m_peer->received, QStringList{startFrame});
    }

    // A release during the start's wait: the start captures nothing.
    void releaseDuringStartIsPaired_data()
    {
        QTest::addColumn<bool>("send");
        QTest::newRow("send") << true;
        QTest::newRow("cancel") << false;
    }
    // The release comes 100 ms into the 300 ms pause. The start finishes at 300 without recording
    // and without calling startListening; on send, the typed text still flushes 2000 ms later.
    void releaseDuringStartIsPaired()
    {
        QFETCH(bool, send);
        open();
        openWindow();
        turn()->onUserText(QStringLiteral("typed"));
        auto start = turn()->recordStart();
        m_clock->advance(100);
        QCOMPARE(finishTask(send ? turn()->recordSend() : turn()->recordCancel()), QString());
        m_clock->advance(200);
        QVERIFY(start.isReady());
        QVERIFY(!turn()->isRecording());
        QVERIFY(!asr()->calls.contains(QStringLiteral("startListening")));
        m_clock->advance(2000);
        if (send)
            QTRY_COMPARE(m_peer->received.last(), practiceFrame(QStringLiteral("typed")));
        else
            QCOMPARE(m_peer->received, QStringList{startFrame});
    }

    // Listening is turned off before the pause ends, yet recording still begins. Only the
    // recogniser's error ends it, and the error shows as a notice with the "Exception: " prefix.
    void listeningFailureNotices()
    {
        open();
        openWindow();
        auto start = turn()->recordStart();
        asr()->setListening(false);
        m_clock->advance(300);
        QVERIFY(turn()->isRecording());
        asr()->emitError(QStringLiteral("麦克风不可用"));
        QVERIFY(!turn()->isRecording());
        QCOMPARE(m_notices->text(), QStringLiteral("语音识别错误：Exception: 麦克风不可用"));
    }

    // With a deaf recogniser, both push-to-talk and entering voice mode finish after 300 ms
    // without capture, and show the same notice.
    void captureThatNeverRuns()
    {
        m_speech = std::make_unique<DeafSpeechFactory>();
        m_env->speech = m_speech.get();
        open();
        openWindow();
        const QString unavailable = QStringLiteral("语音识别不可用，请使用下方文字输入框作答");
        auto start = turn()->recordStart();
        m_clock->advance(300);
        QVERIFY(start.isReady());
        QVERIFY(!turn()->isRecording());
        QCOMPARE(m_notices->text(), unavailable);
        m_notices->dismiss();
        auto entering = turn()->voiceModeToggle();
        m_clock->advance(300);
        QVERIFY(entering.isReady());
        QVERIFY(!turn()->voiceMode());
        QVERIFY(!turn()->isRecording());
        QCOMPARE(m_notices->text(), unavailable);
    }

    // Speech stops listening. After the speech ends, restart attempts come at 400 ms and 700 ms
    // with no notice; the notice shows at 1000 ms while voice mode stays on.
    void restartAfterSpeechGivesUpWithNotice()
    {
        m_speech = std::make_unique<DeafSpeechFactory>();
        m_env->speech = m_speech.get();
        open();
        openWindow();
        auto *recogniser = static_cast<DeafAsrService *>(asr());
        recogniser->deaf = false;
        auto entering = turn()->voiceModeToggle();
        m_clock->advance(300);
        QVERIFY(turn()->voiceMode());
        QVERIFY(recogniser->isListening());
        tts()->setActive(true);
        QVERIFY(!recogniser->isListening());
        recogniser->deaf = true;
        tts()->setActive(false);
        const int before = recogniser->calls.count(QStringLiteral("startListening"));
        m_clock->advance(399);
        QCOMPARE(recogniser->calls.count(QStringLiteral("startListening")), before);
        m_clock->advance(1);
        QCOMPARE(recogniser->calls.count(QStringLiteral("startListening")), before + 1);
        m_clock->advance(300);
        QCOMPARE(recogniser->calls.count(QStringLiteral("startListening")), before + 2);
        QVERIFY(!m_notices->isShown());
        m_clock->advance(300);
        QCOMPARE(m_notices->text(), QStringLiteral("麦克风恢复失败，正在自动重试…"));
        QVERIFY(turn()->voiceMode());
        // The watchdog keeps trying every 2 s; once the device takes again it listens.
        recogniser->deaf = false;
        // This is 2000 ms after the speech ended, and capture runs once the device listens.
        m_clock->advance(1000);
        QVERIFY(recogniser->isListening());
    }

    // In voice mode, a final result goes straight into the last row. A tap during speech only
    // stops the speech; a tap in silence leaves voice mode and sends at once.
    void voiceModeTaps()
    {
        open();
        openWindow();
        auto entering = turn()->voiceModeToggle();
        m_clock->advance(300);
        QVERIFY(entering.isReady());
        QVERIFY(turn()->voiceMode());
        QVERIFY(turn()->isRecording());
        QVERIFY(asr()->isListening());
        asr()->emitResult(AsrResult::finalResult(QStringLiteral("banana")));
        QCOMPARE(rows()->last()->text, QStringLiteral("banana"));
        // The tutor speaks: capture stops; the tap only stops the speech.
        tts()->setActive(true);
        QVERIFY(!asr()->isListening());
        QCOMPARE(finishTask(turn()->voiceModeToggle()), QString());
        QVERIFY(turn()->voiceMode());
        QVERIFY(!tts()->isActive());
        // Quiet again: listening restarts 400 ms later.
        m_clock->advance(400);
        QVERIFY(asr()->isListening());
        // A tap in silence leaves voice mode and sends what was gathered.
        QCOMPARE(finishTask(turn()->voiceModeToggle()), QString());
        QVERIFY(!turn()->voiceMode());
        QVERIFY(!turn()->isRecording());
        QTRY_COMPARE(m_peer->received.last(), practiceFrame(QStringLiteral("banana")));
        // Unlike the timed flush in twoTypedWordsMakeOneAnswer, this send leaves input unlocked.
        QVERIFY(!turn()->inputLocked());
    }

    // After capture drops, one restart attempt comes within the next 2000 ms.
    void watchdogRestartsListening()
    {
        open();
        openWindow();
        auto entering = turn()->voiceModeToggle();
        m_clock->advance(300);
        asr()->setListening(false);
        const int starts = asr()->calls.count(QStringLiteral("startListening"));
        m_clock->advance(2000);
        QCOMPARE(asr()->calls.count(QStringLiteral("startListening")), starts + 1);
        QVERIFY(asr()->isListening());
    }

    // Input is released after at least 300 ms of quiet followed by 150 ms of voice.
    void onsetReleasesLock_data()
    {
        QTest::addColumn<QList<int>>("gaps");
        QTest::addColumn<QList<double>>("levels");
        QTest::addColumn<bool>("released");
        // Samples 600 ms apart are never counted.
        QTest::newRow("600 ms gaps") << QList<int>{0, 600, 600, 600, 600} << QList<double>{0, 0, 0, 0.5, 0.5} << false;
        // 300 ms quiet then 150 ms voiced.
        QTest::newRow("300 quiet, 150 voiced")
            << QList<int>{0, 100, 100, 100, 75, 75} << QList<double>{0, 0, 0, 0.01, 0.06, 0.3} << true;
        // Quiet samples at 0, 150 and 300 ms, then voice at 370 and 440 ms, give only 140 ms of
        // voice. The row with quiet up to 300 ms and voice at 375 and 450 ms reaches 150 ms, which
        // shows that 0.06 already counts as voiced.
        QTest::newRow("140 voiced only") << QList<int>{0, 150, 150, 70, 70} << QList<double>{0, 0, 0, 0.5, 0.5}
                                         << false;
        // Quiet at 0 and 300 ms and NaN at 450 ms give 300 ms of quiet and then 150 ms of voice.
        QTest::newRow("not a number counts as voiced")
            << QList<int>{0, 300, 150} << QList<double>{0, 0, qQNaN()} << true;
    }
    // The typed "x" flushes at 2000 ms and locks input. Each gap is advanced before its sample, so
    // a leading 0 gap samples at the moment of locking.
    void onsetReleasesLock()
    {
        QFETCH(QList<int>, gaps);
        QFETCH(QList<double>, levels);
        QFETCH(bool, released);
        open();
        openWindow();
        turn()->onUserText(QStringLiteral("x"));
        m_clock->advance(2000);
        QVERIFY(turn()->inputLocked());
        for (int i = 0; i < gaps.size(); ++i) {
            m_clock->advance(gaps[i]);
            asr()->emitLevel(levels[i]);
        }
        QCOMPARE(!turn()->inputLocked(), released);
    }

    // No window is needed for this. A level 40 ms after the last signal updates micLevel without a
    // signal; one 80 ms after the first signal emits again.
    void levelMeterThrottled()
    {
        open();
        QSignalSpy spy(turn(), &TurnTaking::micLevelChanged);
        asr()->emitLevel(0.1);
        m_clock->advance(40);
        asr()->emitLevel(0.2);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(turn()->micLevel(), 0.2);
        m_clock->advance(40);
        asr()->emitLevel(0.3);
        QCOMPARE(spy.count(), 2);
    }

    // The proximity of 1.3 is clamped to 1.0, the mastery card changes the total, the "other" card
    // adds no row, and usage sets tokens and the context ratio. The question is forgotten, but its
    // English word stays on the rating.
    void ratingOnlyForgetsQuestion()
    {
        open();
        openWindow();
        const nlohmann::json message = {{"type", "agent_text"},
                                        {"text", "Good."},
                                        {"usage", {{"累计令牌", 120}, {"上下文使用比例", 0.25}}},
                                        {"cards",
                                         {{{"type", "proximity"}, {"proximity", 1.3}},
                                          {{"type", "mastery"}, {"total", 41}},
                                          {{"type", "other"}}}}};
        m_peer->sendToClient(QString::fromStdString(message.dump()));
        QTRY_VERIFY(!m_controller->currentQuestion().has_value());
        // The first three rows are the greeting, the question text and its card.
        QCOMPARE(types(*rows()).mid(3), (QStringList{"text", "proximity"}));
        const MessageItem proximity = *rows()->last();
        QCOMPARE(*proximity.score, 1.0);
        QCOMPARE(proximity.bandText, QStringLiteral("完全正确（说出/写出答案）"));
        QCOMPARE(proximity.answerEn, QStringLiteral("apple"));
        QCOMPARE(m_controller->mastery()->total, 41);
        QCOMPARE(m_controller->totalTokens(), 120);
        QCOMPARE(m_controller->contextRatio(), 0.25);
        QCOMPARE(turn()->phaseName(), QStringLiteral("processing"));
        // With no question current, neither the 500 ms timer nor skipping speech leaves
        // processing.
        m_clock->advance(500);
        QCOMPARE(turn()->phaseName(), QStringLiteral("processing"));
        turn()->onSkipSpeech();
        QCOMPARE(turn()->phaseName(), QStringLiteral("processing"));
    }

    void lostSessionOnlyOnReconnection()
    {
        open();
        const QString lost = QStringLiteral("{\"type\":\"session\",\"session\":{\"status\":\"new\"}}");
        // The "new" status on the first connection does not start a second round.
        m_peer->sendToClient(lost);
        m_peer->sendToClient(questionMessage(QStringLiteral("Hello")));
        QTRY_VERIFY(m_controller->currentQuestion().has_value());
        QCOMPARE(m_peer->received.count(startFrame), 1);
        // The server goes away; the socket reconnects after 1 s.
        m_peer->client()->close();
        QTRY_COMPARE(m_controller->connectionState(), QStringLiteral("disconnected"));
        m_clock->advance(1000);
        QTRY_COMPARE(m_controller->connectionState(), QStringLiteral("connected"));
        // Generation 2 marks the reconnected socket; the same status now resets the rows to the
        // greeting, clears the question and shows a notice.
        QCOMPARE(m_controller->socket()->generation(), 2);
        m_peer->sendToClient(lost);
        QTRY_COMPARE(m_peer->received.count(startFrame), 2);
        QCOMPARE(types(*rows()), QStringList{QStringLiteral("text")});
        QVERIFY(!m_controller->currentQuestion());
        QCOMPARE(m_notices->text(), QStringLiteral("后端会话上下文已丢失，已重新开始一轮练习"));
    }

    void settingsReturnPaths()
    {
        // The page is handed what the process makes of the screen's own socket; it lives until
        // the page has closed.
        QPointer<QObject> handed;
        TrainingSocketService *handedSocket = nullptr;
        // Gets the controller's own socket and an owner; the object parented to that owner must be
        // gone once the page closes.
        m_env->settingsProperties = [&](TrainingSocketService &socket, QObject *owner) {
            handedSocket = &socket;
            handed = new QObject(owner);
            return QVariantMap{{QStringLiteral("connection"), QVariant::fromValue(handed.data())}};
        };
        open();
        openWindow();
        // Nothing changed: only rate and pitch are applied again.
        SettingsService().saveTtsRate(1.5);
        tts()->calls.clear();
        // Nothing that matters changed, so only rate and pitch are applied again, with no
        // reconnect and no new round.
        QCOMPARE(finishTask(m_controller->openSettingsTask()), QString());
        QVERIFY(handedSocket);
        QCOMPARE(handedSocket->baseUrl(), m_controller->wsUrl());
        QTRY_VERIFY(handed.isNull());
        QCOMPARE(tts()->calls, (QStringList{QStringLiteral("rate:1.5"), QStringLiteral("pitch:1")}));
        QCOMPARE(m_peer->received.count(startFrame), 1);
        QCOMPARE(rows()->count(), 3);
        // The level changed: reconnect with it and start a new round.
        SettingsService().saveLlmLevel(QStringLiteral("advanced"));
        QCOMPARE(finishTask(m_controller->openSettingsTask()), QString());
        QTRY_COMPARE(m_peer->received.count(startFrame), 2);
        // A new level reconnects with level in the query and starts a new round from the greeting.
        QVERIFY(m_peer->requestUrls.last().query().contains(QStringLiteral("level=advanced")));
        QCOMPARE(types(*rows()), QStringList{QStringLiteral("text")});
        QCOMPARE(turn()->phaseName(), QStringLiteral("booting"));
        // Another engine: the synthesiser is made again.
        SettingsService().saveTtsEngine(QStringLiteral("system"));
        // A new engine creates a system synthesiser and disposes of the offline one.
        QCOMPARE(finishTask(m_controller->openSettingsTask()), QString());
        QCOMPARE(m_controller->ttsEngine(), QStringLiteral("system"));
        QCOMPARE(m_speech->systemTtsServices.size(), 1);
        QCOMPARE(m_speech->offlineTts->calls.last(), QStringLiteral("dispose"));
    }

    void bankReturnPath()
    {
        open();
        openWindow();
        // With the same bank id, the rows stay as they were; when the page returns id 9, the
        // controller switches banks and starts a new round.
        QCOMPARE(finishTask(m_controller->openLibraryManagementTask()), QString());
        QCOMPARE(rows()->count(), 3); // same bank: nothing happens
        m_banks.currentId = 9;
        QCOMPARE(finishTask(m_controller->openLibraryManagementTask()), QString());
        QCOMPARE(m_controller->currentBankId(), 9);
        QTRY_COMPARE(m_peer->received.count(startFrame), 2);
        QCOMPARE(types(*rows()), QStringList{QStringLiteral("text")});
    }

    // A screen closed during each kind of wait touches nothing afterwards.
    void closedDuringWaits_data()
    {
        QTest::addColumn<int>("wait");
        QTest::newRow("push-to-talk pause") << 0;
        QTest::newRow("flush timer") << 1;
        QTest::newRow("voice-mode pause") << 2;
        QTest::newRow("after-speech timer") << 3;
        QTest::newRow("debug dialog") << 4;
        QTest::newRow("restart after speech") << 5;
    }
    // Each case leaves one wait pending, then calls dispose. The state is recorded, any held
    // dialog is answered, 10 s pass and events run; every recorded value must stay the same.
    void closedDuringWaits()
    {
        QFETCH(int, wait);
        open();
        openWindow();
        const int sent = m_peer->received.size();
        QCoro::Task<> pending;
        switch (wait) {
        case 0:
            pending = turn()->recordStart();
            break;
        case 1:
            turn()->onUserText(QStringLiteral("late"));
            break;
        case 2:
            pending = turn()->voiceModeToggle();
            break;
        case 3:
            m_peer->sendToClient(questionMessage(QStringLiteral("Next")));
            // Five rows: the greeting, the first question and its card, then the next question and
            // its card.
            QTRY_COMPARE(rows()->count(), 5);
            break;
        case 4:
            m_dialogs->held = std::make_shared<Completion<QVariant>>();
            pending = turn()->toggleInputWindowTask();
            break;
        // Speech starts and ends while in voice mode, so the 400 ms restart is pending at dispose.
        case 5: {
            auto entering = turn()->voiceModeToggle();
            m_clock->advance(300);
            tts()->setActive(true);
            tts()->setActive(false);
            break;
        }
        }
        // Taken before dispose so the same recogniser's calls can be compared afterwards.
        FakeAsrService *recogniser = asr();
        m_controller->dispose();
        const QStringList asrCalls = recogniser->calls;
        const int rowCount = rows()->count();
        const QString phase = turn()->phaseName();
        const bool recording = turn()->isRecording();
        // The dialog is answered true after dispose; the check on inputWindowForced below shows
        // the answer is ignored.
        if (m_dialogs->held)
            m_dialogs->held->complete(true);
        m_clock->advance(10000);
        QCoreApplication::processEvents();
        QCOMPARE(recogniser->calls, asrCalls);
        QCOMPARE(rows()->count(), rowCount);
        QCOMPARE(turn()->phaseName(), phase);
        QCOMPARE(turn()->isRecording(), recording);
        QVERIFY(!turn()->inputWindowForced());
        QCOMPARE(m_peer->received.size(), sent);
        QVERIFY(!m_notices->isShown());
        QVERIFY(asrCalls.contains(QStringLiteral("dispose")));
        // Destroying the closed controller with its waits still pending is safe.
        m_controller.reset();
        m_clock->advance(10000);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestTrainingController)
#include "tst_training_controller.moc"
