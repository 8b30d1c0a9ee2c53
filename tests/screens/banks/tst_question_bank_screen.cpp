// The question bank screen against the in-process recording server: the listing, the summary
// line's rounding, activation with its notices, the chip moving only once the reload arrived, and
// the screen's QML on an offscreen view.
#include "screens/banks/bank_summary.h"
#include "screens/banks/question_bank_controller.h"
#include "services/auth_service.h"
#include "fake_secret_store.h"
#include "recording_http_server.h"
#include "screen_rig.h"
#include "task_runner.h"
#include "test_support.h"

#include <QQuickItem>
#include <QQuickStyle>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// The three QML plugins are linked statically, so they are imported here for the Quillo modules
// used by QuestionBankScreen.qml to resolve when the page is pushed.
Q_IMPORT_QML_PLUGIN(Quillo_DesignPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Quillo_BanksPlugin)

using Reply = RecordingHttpServer::Reply;

namespace {

// Bank 1 is current and has full stats, and bank 2 has a null name and no stats. The tests expect
// the null name to show as the default name and the missing stats to give an all-zero summary.
// Bank 1's 0.125 shows as 13% and its 0.994 as 99%.
const QByteArray twoBanks = R"({"current_id": 1, "banks": [
    {"id": 1, "name": "四级核心", "stats": {"total": 120, "avg_en2zh": 0.125, "avg_zh2en": 0.994,
     "new_count": 80, "weak_count": 5, "learning_count": 30, "mastered_count": 5}},
    {"id": 2, "name": null}]})";
// This is the answer for the reload after bank 2 is activated. It has the same ids, current_id 2
// and no stats, so a reload that arrives turns the chips into {false, true}.
const QByteArray secondCurrent = R"({"current_id": 2, "banks": [{"id": 1, "name": "四级核心"}, {"id": 2}]})";

} // namespace

// The rig, with its view, navigator and notices, lives for the whole run, while the server is new
// for each test and each controller is local to its test. So notices are dismissed in init(), and
// every check of the request list starts from this test's own first request.
class TestQuestionBankScreen : public QObject
{
    Q_OBJECT

    std::unique_ptr<ScreenRig> m_rig;
    // This is created again in init() before each test, so requests.at(0) is always the current
    // test's first request and earlier replies are gone.
    std::unique_ptr<RecordingHttpServer> m_server;

    // The timeout limits each request. The failure and activation tests pass 300 or 500 ms so that
    // a silent reply becomes a failure quickly. The token "tok" comes back from the server as the
    // header "Bearer tok".
    std::unique_ptr<QuestionBankController> makeController(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
    {
        QuestionBankApi api(QStringLiteral("http://127.0.0.1:%1").arg(m_server->port()), QStringLiteral("tok"), timeout);
        auto controller = std::make_unique<QuestionBankController>(api);
        controller->setNotices(&m_rig->notices);
        controller->setNavigator(&m_rig->navigator);
        return controller;
    }

    // This reads currentRole for each row in model order. For example, twoBanks with current_id 1
    // gives {true, false}.
    static QList<bool> chips(QuestionBankController &controller)
    {
        QList<bool> out;
        QuestionBankModel *model = controller.banks();
        for (int row = 0; row < model->rowCount(); ++row)
            out << model->data(model->index(row), QuestionBankModel::currentRole).toBool();
        return out;
    }

private Q_SLOTS:
    // User dirs are isolated before anything reads settings, and the style is set before the rig
    // builds its QML. The training page is the one back() should return to, and questionBanks is
    // registered before show() so that later pushes find its URL.
    void initTestCase()
    {
        testsupport::isolateUserDirs();
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        m_rig = std::make_unique<ScreenRig>();
        m_rig->addStandIn(QStringLiteral("training"));
        m_rig->navigator.registerPage(QStringLiteral("questionBanks"),
                                      QUrl(QStringLiteral("qrc:/Quillo/Banks/QuestionBankScreen.qml")));
        QVERIFY(m_rig->show());
    }

    // Without the dismiss, a notice from the previous test would make the isShown checks fail.
    void init()
    {
        m_server = std::make_unique<RecordingHttpServer>();
        m_rig->notices.dismiss();
    }

    // The percentages round half away from zero. For example, 0.125 is 12.5%, which shows as 13;
    // 0.994 is 99.4%, which shows as 99; 0.005 is 0.5%, which shows as 1; and 0.9951 is 99.51%,
    // which shows as 100.
    void summaryLineRounding_data()
    {
        QTest::addColumn<double>("en2zh");
        QTest::addColumn<double>("zh2en");
        QTest::addColumn<QString>("line");
        QTest::newRow("halves away from zero, 99.4 down") << 0.125 << 0.994 << "共 7 词 · 看英识中 13% / 看中识英 99% · 新 1 / 薄弱 2 / 已掌握 3";
        QTest::newRow("one is 100") << 1.0 << 0.0 << "共 7 词 · 看英识中 100% / 看中识英 0% · 新 1 / 薄弱 2 / 已掌握 3";
        QTest::newRow("0.5 percent up") << 0.005 << 0.9951 << "共 7 词 · 看英识中 1% / 看中识英 100% · 新 1 / 薄弱 2 / 已掌握 3";
    }
    // Only total, new, weak and mastered appear in the line, besides the two percentages. The
    // learning count of 99 would show up in the output if it leaked in.
    void summaryLineRounding()
    {
        QFETCH(double, en2zh);
        QFETCH(double, zh2en);
        QFETCH(QString, line);
        MasteryStats stats;
        stats.total = 7;
        stats.avgEn2zh = en2zh;
        stats.avgZh2en = zh2en;
        stats.newCount = 1;
        stats.weakCount = 2;
        stats.learningCount = 99; // not shown
        stats.masteredCount = 3;
        QCOMPARE(bankSummaryLine(stats), line);
    }

    // The controller starts out loading before load() is called. The rows keep the server's order,
    // bank 2 gets the default name, and the current bank comes from current_id, not from the row
    // position.
    void listingFillsTheModelInServerOrder()
    {
        m_server->setReply("GET /api/banks", Reply{200, "application/json", twoBanks});
        auto controller = makeController();
        // The loading state is true from construction, before any request is made.
        QVERIFY(controller->isLoading());
        QCOMPARE(finishTask(controller->load()), QString());
        QVERIFY(!controller->isLoading());
        QuestionBankModel *model = controller->banks();
        QCOMPARE(model->rowCount(), 2);
        QCOMPARE(model->data(model->index(0), QuestionBankModel::nameRole).toString(), QStringLiteral("四级核心"));
        QCOMPARE(model->data(model->index(1), QuestionBankModel::nameRole).toString(), QStringLiteral("未命名题库"));
        QCOMPARE(model->data(model->index(0), QuestionBankModel::summaryRole).toString(),
                 QStringLiteral("共 120 词 · 看英识中 13% / 看中识英 99% · 新 80 / 薄弱 5 / 已掌握 5"));
        QCOMPARE(model->data(model->index(1), QuestionBankModel::summaryRole).toString(),
                 QStringLiteral("共 0 词 · 看英识中 0% / 看中识英 0% · 新 0 / 薄弱 0 / 已掌握 0"));
        QCOMPARE(chips(*controller), (QList<bool>{true, false}));
        QVERIFY(!m_rig->notices.isShown());
        // The token given to QuestionBankApi is sent as a Bearer header.
        QCOMPARE(m_server->requests.at(0).headerValues("Authorization"), QList<QByteArray>{"Bearer tok"});
    }

    // In the 500 case, the notice is a prefix and then the exception text with the status. An
    // empty list is not a failure, so it shows no notice. In the no-answer case, the 300 ms
    // timeout ends the request. In the malformed case, word_count is a string, so parsing fails
    // and only the prefix is fixed.
    void listingFailuresShowTheirNotice_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("notice");
        QTest::newRow("500") << 500 << QByteArray("oops") << false << "读取题库失败：Exception: 获取题库列表失败：500";
        QTest::newRow("empty list") << 200 << QByteArray(R"({"banks": []})") << false << "";
        QTest::newRow("no answer") << 200 << QByteArray() << true << "读取题库失败：";
        QTest::newRow("malformed") << 200 << QByteArray(R"({"banks": [{"id": 1, "word_count": "x"}]})") << false << "读取题库失败：";
    }
    // Each case must end with no rows and loading false, so a failure never leaves the spinner on
    // or shows part of a list.
    void listingFailuresShowTheirNotice()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, silent);
        QFETCH(QString, notice);
        m_server->setReply("GET /api/banks", Reply{status, "application/json", body, silent});
        auto controller = makeController(std::chrono::milliseconds(300));
        QCOMPARE(finishTask(controller->load()), QString());
        QVERIFY(!controller->isLoading());
        QCOMPARE(controller->banks()->rowCount(), 0);
        if (notice.isEmpty()) {
            QVERIFY(!m_rig->notices.isShown());
        } else {
            QVERIFY(m_rig->notices.isShown());
            QVERIFY2(m_rig->notices.text().startsWith(notice), qPrintable(m_rig->notices.text()));
            // The prefix is followed by the failure's own text.
            QVERIFY(m_rig->notices.text().size() > notice.size() || notice.endsWith(QStringLiteral("500")));
        }
    }

    // The activation POST is followed by a reload GET. The chip follows only the reloaded
    // current_id, so a reload that fails leaves the old marker in place.
    void activationMovesTheChipOnlyAfterTheReload()
    {
        m_server->setReply("GET /api/banks", Reply{200, "application/json", twoBanks});
        m_server->setReply("POST /api/banks/2/activate", Reply{200, "application/json", "{}"});
        auto controller = makeController(std::chrono::milliseconds(500));
        QCOMPARE(finishTask(controller->load()), QString());

        // The reload does not answer: the chip stays where it was, the list is not locked or
        // hidden behind a spinner; then the reload's failure and the activation's notice.
        m_server->setReply("GET /api/banks", Reply{200, "application/json", secondCurrent, true});
        // Only the texts that differ from the last one collected are recorded, so a repeated
        // changed signal with the same text is counted once.
        QStringList shown;
        connect(&m_rig->notices, &Notices::changed, this, [&] {
            if (m_rig->notices.isShown() && (shown.isEmpty() || shown.last() != m_rig->notices.text()))
                shown << m_rig->notices.text();
        });
        // The task is held and not awaited yet, so the test can look at the controller while the
        // reload is still pending.
        auto activating = controller->activate(controller->banks()->banks().at(1));
        // The three requests are the first GET, the activate POST and the reload GET. QTRY spins
        // the event loop until the reload has gone out.
        QTRY_COMPARE(m_server->requests.size(), 3);
        QCOMPARE(m_server->requests.at(1).path, QByteArray("/api/banks/2/activate"));
        // The chip does not move ahead of time. Bank 1 stays marked while the reload is
        // unanswered.
        QCOMPARE(chips(*controller), (QList<bool>{true, false}));
        QVERIFY(!controller->isLoading());
        // Finishing the task waits out the 500 ms timeout of the reload.
        QCOMPARE(finishTask(std::move(activating)), QString());
        QCOMPARE(chips(*controller), (QList<bool>{true, false}));
        // The reload's failure notice comes first, followed by the activation notice. That notice
        // names bank 2 by the default name, because its name is null.
        QCOMPARE(shown.size(), 2);
        QVERIFY(shown.at(0).startsWith(QStringLiteral("读取题库失败：")));
        QCOMPARE(shown.at(1), QStringLiteral("已设为当前题库：未命名题库"));

        // The reload answers: the chip moves.
        m_server->setReply("GET /api/banks", Reply{200, "application/json", secondCurrent});
        shown.clear();
        QCOMPARE(finishTask(controller->activate(controller->banks()->banks().at(1))), QString());
        QCOMPARE(chips(*controller), (QList<bool>{false, true}));
        QCOMPARE(shown, QStringList{QStringLiteral("已设为当前题库：未命名题库")});

        // The current bank again: activated all the same.
        const int before = m_server->requests.size();
        // Activating the bank that is already current still posts. The index before points at that
        // POST.
        QCOMPARE(finishTask(controller->activate(controller->banks()->banks().at(1))), QString());
        QCOMPARE(m_server->requests.at(before).path, QByteArray("/api/banks/2/activate"));
        QCOMPARE(m_rig->notices.text(), QStringLiteral("已设为当前题库：未命名题库"));
        // The lambda captures the local shown by reference, so it must be disconnected before the
        // function returns.
        disconnect(&m_rig->notices, nullptr, this, nullptr);
    }

    // A 204 counts as a refusal just like a 403. Both give the switch-failure notice with the
    // status appended.
    void refusedActivationKeepsTheMarker_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("notice");
        QTest::newRow("403") << 403 << "切换题库失败：Exception: 切换题库失败：403";
        QTest::newRow("204") << 204 << "切换题库失败：Exception: 切换题库失败：204";
    }
    void refusedActivationKeepsTheMarker()
    {
        QFETCH(int, status);
        QFETCH(QString, notice);
        m_server->setReply("GET /api/banks", Reply{200, "application/json", twoBanks});
        m_server->setReply("POST /api/banks/2/activate", Reply{status, "application/json", "{}"});
        auto controller = makeController();
        QCOMPARE(finishTask(controller->load()), QString());
        QCOMPARE(finishTask(controller->activate(controller->banks()->banks().at(1))), QString());
        QCOMPARE(m_rig->notices.text(), notice);
        QCOMPARE(chips(*controller), (QList<bool>{true, false}));
        // No reload after a refusal.
        QCOMPARE(m_server->requests.size(), 2);
    }

    // dispose() comes before the 500 answer is handled. After that the answer changes nothing:
    // loading stays true and no notice is shown.
    void aClosedScreenIgnoresTheAnswer()
    {
        m_server->setReply("GET /api/banks", Reply{500, "application/json", "{}"});
        auto controller = makeController();
        auto loading = controller->load();
        controller->dispose();
        QCOMPARE(finishTask(std::move(loading)), QString());
        QVERIFY(controller->isLoading());
        QVERIFY(!m_rig->notices.isShown());
    }

    // The AuthService has an empty secret store and is installed before the push, so the page
    // loads as a guest. The instance is cleared at the end because auth is local to this test.
    void theScreenListsTheBanksAndGoesBack()
    {
        AuthService auth(std::make_unique<FakeSecretStore>());
        AuthService::setInstance(&auth);
        m_server->setReply("GET /api/banks", Reply{200, "application/json", twoBanks});
        // Training is made the only page, so after the push the stack is two deep and back() has
        // somewhere to go.
        m_rig->navigator.replaceAll(QStringLiteral("training"));
        QTRY_COMPARE(m_rig->currentName(), QStringLiteral("training"));
        QVariantMap properties;
        // The requests arrive at m_server, and the only endpoint the page is given is this wsUrl
        // property.
        properties.insert(QStringLiteral("wsUrl"), m_server->wsUrl());
        auto pushing = m_rig->navigator.push(QStringLiteral("questionBanks"), properties);
        QTRY_COMPARE(m_rig->navigator.depth(), 2);
        QQuickItem *page = m_rig->navigator.currentPage();
        QCOMPARE(page->objectName(), QStringLiteral("questionBankScreen"));
        // The QML page exposes its controller as a property, so the test can wait for the load and
        // call back() directly.
        auto *controller = page->property("controller").value<QuestionBankController *>();
        QVERIFY(controller);
        QTRY_VERIFY(!controller->isLoading());
        // A guest's list is asked for without a token.
        QVERIFY(m_server->requests.at(0).headerValues("Authorization").isEmpty());
        auto *list = page->findChild<QQuickItem *>(QStringLiteral("bankList"));
        QVERIFY(list->isVisible());
        QCOMPARE(list->property("count").toInt(), 2);
        QVERIFY(!page->findChild<QQuickItem *>(QStringLiteral("noBanksLabel"))->isVisible());
        QCOMPARE(page->findChild<QQuickItem *>(QStringLiteral("publicBanksLabel"))->property("text").toString(),
                 QStringLiteral("公共词库"));
        QCOMPARE(screenrig::accessibleName(page->findChild<QObject *>(QStringLiteral("backButton"))), QStringLiteral("返回"));

        // back() pops questionBanks and leaves training as the only page.
        controller->back();
        QTRY_COMPARE(m_rig->navigator.depth(), 1);
        QCOMPARE(m_rig->currentName(), QStringLiteral("training"));
        AuthService::setInstance(nullptr);
    }
};

QTEST_MAIN(TestQuestionBankScreen)
#include "tst_question_bank_screen.moc"
