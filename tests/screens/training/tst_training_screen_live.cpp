// The real training screen's QML driven by the real controller: fake speech services, a manual
// clock for the turn timers, and the real practice socket against an in-process server. The
// screen shows the server's question as a word card, an answer typed into its field and sent
// with Enter goes out as one "practice" frame, and the tutor's reply shows in the conversation.
#include "screens/training/training_controller.h"
#include "screens/training/training_environment.h"
#include "services/settings_service.h"
#include "widgets/window_ui.h"

#include "fake_speech_service_factory.h"
#include "local_peer.h"
#include "manual_clock.h"
#include "test_support.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <memory>

namespace {

QString frame(const nlohmann::json &json)
{
    return QString::fromStdString(json.dump());
}

QString questionMessage()
{
    const nlohmann::json card = {{"type", "question"}, {"id", 7}, {"en", "apple"}, {"zh", {"苹果"}}, {"direction", "en2zh"}};
    return frame({{"type", "agent_text"}, {"text", "What does apple mean?"}, {"cards", {card}}});
}

// The texts of the visible Text and TextEdit items under an item, in tree order.
QStringList visibleTexts(QQuickItem *item)
{
    QStringList texts;
    if (!item || !item->isVisible())
        return texts;
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit"))
        texts << item->property("text").toString();
    for (QQuickItem *child : item->childItems())
        texts << visibleTexts(child);
    return texts;
}

} // namespace

class TestTrainingScreenLive : public QObject
{
    Q_OBJECT
    std::unique_ptr<LocalPeer> m_peer;
    ManualClock m_clock;
    FakeSpeechServiceFactory m_speech;
    TrainingEnvironment m_environment;
    Navigator m_navigator;
    DialogHost m_dialogs;
    Notices m_notices;
    WindowUi m_ui{&m_navigator, &m_dialogs, &m_notices};
    std::unique_ptr<QQuickView> m_view;
    TrainingController *m_controller = nullptr;

    QQuickItem *find(const char *name) const
    {
        return m_view->rootObject()->findChild<QQuickItem *>(QString::fromLatin1(name));
    }
    // What the conversation list shows now: the texts of the delegates of its rows (delegates
    // kept in the list's reuse pool are not rows).
    QStringList conversationTexts() const
    {
        QStringList texts;
        auto *list = find("conversation");
        for (int row = 0; list && row < list->property("count").toInt(); ++row) {
            QQuickItem *delegate = nullptr;
            QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, delegate), Q_ARG(int, row));
            texts << visibleTexts(delegate);
        }
        return texts;
    }

private Q_SLOTS:
    void initTestCase()
    {
        testsupport::isolateUserDirs();
        QQuickStyle::setStyle(QStringLiteral("Material"));
        m_peer = std::make_unique<LocalPeer>();
        QVERIFY(m_peer->listen());
        SettingsService().saveWsUrl(m_peer->url());
        SettingsService().saveLlmLevel(QStringLiteral("intermediate"));
        SettingsService().saveTtsEngine(QStringLiteral("offline"));
        SettingsService().saveShowQuestionCards(true);
        m_environment.speech = &m_speech;
        m_environment.clock = &m_clock;
        m_environment.now = [this] { return m_clock.now(); };
        m_environment.token = [] { return QStringLiteral("tok"); };
        // Models are ready: no download question.
        m_environment.pendingModelBytes = [](QString) -> QCoro::Task<PendingModelBytes> { co_return PendingModelBytes{}; };
        m_environment.listBanks = [](QString, QString) -> QCoro::Task<QuestionBankList> { co_return QuestionBankList{}; };
        TrainingEnvironment::setInstance(&m_environment);
        WindowUi::setInstance(&m_ui);

        m_view = std::make_unique<QQuickView>();
        m_view->engine()->addImportPath(QStringLiteral("qrc:/"));
        m_view->setResizeMode(QQuickView::SizeRootObjectToView);
        m_view->resize(600, 900);
        m_view->setInitialProperties({{QStringLiteral("wsUrl"), m_peer->url()}});
        m_view->setSource(QUrl(QStringLiteral("qrc:/Quillo/Training/TrainingScreen.qml")));
        QVERIFY2(m_view->status() == QQuickView::Ready, qPrintable(QDebug::toString(m_view->errors())));
        m_controller = m_view->rootObject()->findChild<TrainingController *>();
        QVERIFY(m_controller);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    }

    void cleanupTestCase()
    {
        m_view.reset();
        WindowUi::setInstance(nullptr);
        TrainingEnvironment::setInstance(nullptr);
        m_peer.reset();
    }

    // The screen started the round over the socket and shows the connection and the greeting.
    void startsTheRoundAndShowsTheConnection()
    {
        QTRY_COMPARE(m_peer->received.count(frame({{"type", "start"}})), 1);
        QTRY_COMPARE(find("connectionIndicator")->property("socketState").toString(), QStringLiteral("connected"));
        QCOMPARE(conversationTexts().first(), QString::fromUtf16(TrainingController::greeting));
        QCOMPARE(find("answerField")->isEnabled(), false);
    }

    // The server's question shows as a word card, and the answer window opens 500 ms later.
    void questionShowsAsWordCard()
    {
        m_peer->sendToClient(questionMessage());
        QTRY_VERIFY(conversationTexts().contains(QStringLiteral("apple")));
        const QStringList texts = conversationTexts();
        QVERIFY2(texts.contains(QStringLiteral("看英识中")), qPrintable(texts.join('|')));
        QVERIFY(texts.contains(QStringLiteral("🗣 请说出它的中文意思")));
        QVERIFY(texts.contains(QStringLiteral("What does apple mean?")));
        m_clock.advance(500);
        QTRY_COMPARE(find("turnHint")->property("phase").toString(), QStringLiteral("awaitingAnswer"));
        QVERIFY(find("answerField")->isEnabled());
    }

    // An answer typed into the field and sent with Enter waits as a pending bubble, then goes to
    // the server as one "practice" frame 2 s later and shows as the learner's bubble.
    void typedAnswerIsSentAsPractice()
    {
        auto *field = find("answerField");
        field->forceActiveFocus();
        QTRY_VERIFY(field->hasActiveFocus());
        for (const char c : QByteArrayLiteral("apple"))
            QTest::keyClick(m_view.get(), c);
        QTest::keyClick(m_view.get(), Qt::Key_Return);
        QTRY_VERIFY(conversationTexts().contains(QStringLiteral("待发送…")));
        QCOMPARE(field->property("text").toString(), QString());
        QVERIFY(!m_peer->received.contains(frame({{"type", "practice"}, {"user_text", "apple"}})));
        m_clock.advance(2000);
        QTRY_COMPARE(m_peer->received.last(), frame({{"type", "practice"}, {"user_text", "apple"}}));
        QTRY_VERIFY(!conversationTexts().contains(QStringLiteral("待发送…")));
        QVERIFY(conversationTexts().contains(QStringLiteral("apple")));
        QCOMPARE(find("turnHint")->property("phase").toString(), QStringLiteral("processing"));
    }

    // The tutor's reply shows in the conversation.
    void replyAppears()
    {
        m_peer->sendToClient(frame({{"type", "agent_text"}, {"text", "Well done, apple is 苹果."}}));
        QTRY_VERIFY(conversationTexts().contains(QStringLiteral("Well done, apple is 苹果.")));
    }
};

QTEST_MAIN(TestTrainingScreenLive)
#include "tst_training_screen_live.moc"
