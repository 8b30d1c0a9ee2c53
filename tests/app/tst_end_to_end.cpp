// The whole app against the real practice server, as a learner uses it: under Xvfb and the
// PulseAudio rig, quillo-server runs as a child process with a models folder holding the real
// Silero detector, the synthetic SenseVoice model (it hears any speech as "hello world") and the
// synthetic Kokoro voice; the app's own root (AppRoot + Main.qml, the speech worker beside this
// executable) is driven with mouse clicks and committed input-method text only. A guest chooses
// the direct endpoint, agrees to the model download, answers one word by typing and one by voice
// through the rig's microphone, opens the settings from the title bar and switches the theme, and
// keeps practising across a killed and restarted server; a registered learner then signs up on the
// login screen and answers a word. Screenshots go to <build>/screenshots/e2e-*.png.
#include "app/app_root.h"
#include "design/theme_mode.h"
#include "services/auth_service.h"
#include "services/settings_service.h"
#include "speech_audio.h"
#include "test_support.h"

#include <QAbstractItemModel>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QInputMethodEvent>
#include <QProcess>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>

namespace {

constexpr quint16 kDirectPort = 28882;

void collect(QQuickItem *item, QList<QQuickItem *> &out)
{
    out << item;
    for (QQuickItem *child : item->childItems())
        collect(child, out);
}

bool shown(QQuickItem *item)
{
    if (!item->isVisible() || item->opacity() <= 0 || item->width() <= 0 || item->height() <= 0)
        return false;
    for (QQuickItem *p = item->parentItem(); p; p = p->parentItem()) {
        if (p->opacity() <= 0)
            return false;
    }
    return true;
}

QList<QQuickItem *> allItems(QQuickView &view)
{
    QList<QQuickItem *> items;
    collect(view.contentItem(), items);
    return items;
}

QQuickItem *named(QQuickView &view, const QString &objectName)
{
    for (QQuickItem *item : allItems(view)) {
        if (item->objectName() == objectName && shown(item))
            return item;
    }
    return nullptr;
}

QQuickItem *withText(QQuickView &view, const QString &text)
{
    for (QQuickItem *item : allItems(view)) {
        if (shown(item) && item->inherits("QQuickText") && item->property("text").toString() == text)
            return item;
    }
    return nullptr;
}

QQuickItem *withAccessibleName(QQuickView &view, const QString &name)
{
    for (QQuickItem *item : allItems(view)) {
        if (!shown(item))
            continue;
        for (QObject *child : item->children()) {
            if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0
                && child->property("name").toString() == name)
                return item;
        }
    }
    return nullptr;
}

QQuickItem *textInputIn(QQuickItem *field)
{
    QList<QQuickItem *> items;
    collect(field, items);
    for (QQuickItem *item : items) {
        if (item->inherits("QQuickTextInput"))
            return item;
    }
    return nullptr;
}

QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The rows of the conversation, as the delegates read them.
struct Row
{
    QString type;
    QString text;
    double score = -1;
    QString cardDirection;
    QString cardEn;
    QStringList cardZh;
};

QList<Row> rowsOf(QAbstractItemModel *model)
{
    QList<Row> rows;
    if (!model)
        return rows;
    const QHash<int, QByteArray> roles = model->roleNames();
    auto role = [&roles](const char *name) { return roles.key(QByteArray(name), -1); };
    for (int i = 0; i < model->rowCount(); ++i) {
        const QModelIndex index = model->index(i, 0);
        Row row;
        row.type = index.data(role("type")).toString();
        row.text = index.data(role("text")).toString();
        const QVariant score = index.data(role("score"));
        row.score = score.isValid() && !score.isNull() ? score.toDouble() : -1;
        row.cardDirection = index.data(role("cardDirection")).toString();
        row.cardEn = index.data(role("cardEn")).toString();
        row.cardZh = index.data(role("cardZh")).toStringList();
        rows << row;
    }
    return rows;
}

int countOf(const QList<Row> &rows, const QString &type)
{
    return int(std::count_if(rows.begin(), rows.end(), [&type](const Row &r) { return r.type == type; }));
}

// The bundled banks' words: English → its Chinese meanings, read from the server's data files.
struct Word
{
    QString en;
    QStringList zh;
};

QList<Word> bundledWords()
{
    QList<Word> words;
    QDirIterator it(QDir(testsupport::sourceDir()).filePath(QStringLiteral("server/data")), {QStringLiteral("*.txt")});
    while (it.hasNext()) {
        QFile file(it.next());
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1Char('#')) || line.trimmed().isEmpty())
                continue;
            const QStringList fields = line.split(QLatin1Char('|'));
            if (fields.size() < 3)
                continue;
            words << Word{fields[0].trimmed(), fields[2].split(QStringLiteral("；"), Qt::SkipEmptyParts)};
        }
    }
    return words;
}

bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    bool any = false;
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(source));
        QDir().mkpath(QFileInfo(target).absolutePath());
        if (!QFile::copy(source, target))
            return false;
        any = true;
    }
    return any;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

    QTemporaryDir m_data;
    QProcess m_server;
    quint16 m_port = 0;
    // The server listens on the direct endpoint, so the learner can choose it on the login screen.
    bool m_direct = false;
    QString m_shots;
    QList<Word> m_words;
    QByteArray m_speech;

    bool startServer(quint16 port)
    {
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The server ends with this test, however the test ends (a crash, a CTest timeout).
        m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        const quint16 listening = testsupport::startLocalServer(
            m_server, {QStringLiteral("--address"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                       QString::number(port), QStringLiteral("--data-dir"), m_data.path()});
        if (listening)
            m_port = listening;
        return listening != 0;
    }

    void killServer()
    {
        m_server.kill(); // SIGKILL: no goodbye to the app, nothing flushed
        m_server.waitForFinished(10000);
    }

    void shoot(QQuickView &view, const QString &name)
    {
        QTest::qWait(400); // let the page transitions and colour animations settle before capturing
        const QImage image = view.grabWindow();
        QVERIFY2(image.save(QDir(m_shots).filePath(QStringLiteral("e2e-%1.png").arg(name))), qPrintable(name));
    }

    // The window on screen with the keyboard focus, as a learner's would be.
    static void showActive(QQuickView &view)
    {
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&view));
    }

    static void click(QQuickView &view, QQuickItem *item)
    {
        QVERIFY(item);
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centreOf(item));
    }

    // Text as an input method commits it (how a learner types Chinese) into the focused field.
    static void typeInto(QQuickView &view, QQuickItem *input, const QString &text)
    {
        QVERIFY(input);
        click(view, input);
        if (QTest::currentTestFailed())
            return;
        // The register form's fields do not always take focus from a synthetic click under Xvfb
        // (focus stays on the field that had it); the field is focused as Tab would focus it.
        if (!input->hasActiveFocus())
            input->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(input->hasActiveFocus());
        QInputMethodEvent event;
        event.setCommitString(text);
        QCoreApplication::sendEvent(input, &event);
        QTRY_COMPARE(input->property("text").toString(), text);
    }

    static QString currentPage(QQuickView &view)
    {
        QQuickItem *stack = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("navigator"));
        if (!stack || stack->property("busy").toBool())
            return {};
        QQuickItem *page = qvariant_cast<QQuickItem *>(stack->property("currentItem"));
        return page ? page->objectName() : QString();
    }

    static QAbstractItemModel *conversationModel(QQuickView &view)
    {
        QQuickItem *list = named(view, QStringLiteral("conversation"));
        return list ? qvariant_cast<QAbstractItemModel *>(list->property("model")) : nullptr;
    }

    static QObject *turnOf(QQuickView &view)
    {
        QQuickItem *page = named(view, QStringLiteral("trainingScreen"));
        return page ? qvariant_cast<QObject *>(page->property("turn")) : nullptr;
    }

    static QString masteryLine(QQuickView &view)
    {
        QQuickItem *strip = named(view, QStringLiteral("masteryStrip"));
        if (!strip)
            return {};
        for (QQuickItem *child : strip->childItems()) {
            if (child->inherits("QQuickText"))
                return child->property("text").toString();
        }
        return {};
    }

    static QString socketState(QQuickView &view)
    {
        QQuickItem *dot = named(view, QStringLiteral("connectionIndicator"));
        return dot ? dot->property("socketState").toString() : QString();
    }

    // The answer window is open and the tutor is not speaking: the input bar takes an answer.
    static bool readyForAnswer(QQuickView &view)
    {
        QObject *turn = turnOf(view);
        QQuickItem *bar = named(view, QStringLiteral("inputBar"));
        return turn && bar && !bar->property("locked").toBool() && !turn->property("speaking").toBool()
               && turn->property("phase").toString() == QLatin1String("awaitingAnswer");
    }

    // The right answer to the newest question card, from the bank's own data.
    QString answerTo(const Row &card) const
    {
        for (const Word &w : m_words) {
            if (card.cardDirection == QLatin1String("en2zh") && w.en == card.cardEn && !w.zh.isEmpty())
                return w.zh.first();
            if (card.cardDirection == QLatin1String("zh2en") && !card.cardZh.isEmpty() && w.zh.contains(card.cardZh.first()))
                return w.en;
        }
        return {};
    }

    // Types the right answer to the current card and sends it; returns once it was rated and the
    // tutor asked again.
    void answerByTyping(QQuickView &view, const QString &shot)
    {
        QAbstractItemModel *model = conversationModel(view);
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(readyForAnswer(view), 60000);
        const QList<Row> before = rowsOf(model);
        auto lastCard = std::find_if(before.rbegin(), before.rend(), [](const Row &r) { return r.type == QLatin1String("wordCard"); });
        QVERIFY2(lastCard != before.rend(), "no question card to answer");
        const QString answer = answerTo(*lastCard);
        QVERIFY2(!answer.isEmpty(), qPrintable(QStringLiteral("no bundled word for the card %1 / %2")
                                                   .arg(lastCard->cardEn, lastCard->cardZh.join(QLatin1Char(',')))));
        const QString masteryBefore = masteryLine(view);
        const int proximities = countOf(before, QStringLiteral("proximity"));
        const int cards = countOf(before, QStringLiteral("wordCard"));

        typeInto(view, textInputIn(named(view, QStringLiteral("answerField"))), answer);

        if (QTest::currentTestFailed())

            return;
        click(view, named(view, QStringLiteral("sendButton")));
        if (QTest::currentTestFailed())
            return;

        // The learner's bubble, the rating, and the next question.
        QTRY_VERIFY_WITH_TIMEOUT(countOf(rowsOf(model), QStringLiteral("proximity")) > proximities, 30000);
        const QList<Row> after = rowsOf(model);
        QVERIFY2(std::any_of(after.begin(), after.end(), [&answer](const Row &r) { return r.type == QLatin1String("user") && r.text == answer; }),
                 qPrintable(answer));
        auto rating = std::find_if(after.rbegin(), after.rend(), [](const Row &r) { return r.type == QLatin1String("proximity"); });
        QCOMPARE(rating->score, 1.0); // the bank's own first meaning is an exact answer
        QTRY_VERIFY_WITH_TIMEOUT(masteryLine(view) != masteryBefore, 30000);
        QVERIFY(!masteryLine(view).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(countOf(rowsOf(model), QStringLiteral("wordCard")) > cards, 30000);
        shoot(view, shot);
    }

    // Holds the microphone, speaks into the rig's microphone, lets go; the recognised text is sent
    // as the answer and rated.
    void answerByVoice(QQuickView &view, const QString &shot)
    {
        QAbstractItemModel *model = conversationModel(view);
        QObject *turn = turnOf(view);
        QVERIFY(model && turn);
        QTRY_VERIFY_WITH_TIMEOUT(readyForAnswer(view), 60000);
        const QList<Row> before = rowsOf(model);
        const int users = countOf(before, QStringLiteral("user"));
        const int proximities = countOf(before, QStringLiteral("proximity"));
        const QString masteryBefore = masteryLine(view);

        QQuickItem *mic = named(view, QStringLiteral("micButton"));
        QVERIFY(mic);
        QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, centreOf(mic));
        QTRY_VERIFY_WITH_TIMEOUT(turn->property("isRecording").toBool(), 15000);
        shoot(view, shot + QStringLiteral("-hold"));
        QVERIFY2(speak(m_speech), "the speech did not reach the rig's microphone");
        QTest::qWait(300);
        QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, centreOf(mic));

        QTRY_VERIFY_WITH_TIMEOUT(countOf(rowsOf(model), QStringLiteral("user")) > users, 30000);
        const QList<Row> sent = rowsOf(model);
        auto bubble = std::find_if(sent.rbegin(), sent.rend(), [](const Row &r) { return r.type == QLatin1String("user"); });
        QCOMPARE(bubble->text.toLower(), QStringLiteral("hello world")); // what the synthetic model hears
        QTRY_VERIFY_WITH_TIMEOUT(countOf(rowsOf(model), QStringLiteral("proximity")) > proximities, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(masteryLine(view) != masteryBefore, 30000);
        shoot(view, shot);
    }

    // Writes the audio into the rig's pipe microphone from a helper process.
    static bool speak(const QByteArray &pcm)
    {
        QTemporaryFile file;
        if (pcm.isEmpty() || !file.open() || file.write(pcm) != pcm.size() || !file.flush())
            return false;
        QProcess cat;
        cat.setStandardInputFile(file.fileName());
        cat.setStandardOutputFile(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/quillo_mic.fifo"), QIODevice::Append);
        cat.start(QStringLiteral("cat"), {});
        if (!cat.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(30000);
        while (cat.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        // The pipe source delivers in real time: wait for what it still holds.
        QTest::qWait(int(pcm.size() / 32) / 4 + 500);
        return cat.exitStatus() == QProcess::NormalExit && cat.exitCode() == 0;
    }

    void waitForPage(QQuickView &view, const QString &page, int timeout = 30000)
    {
        QTRY_VERIFY2_WITH_TIMEOUT(currentPage(view) == page, qPrintable(QStringLiteral("expected %1, on %2").arg(page, currentPage(view))),
                                  timeout);
    }

    // Kills the server mid-round and starts it again on the same port and data: the dot leaves
    // "在线" and comes back. A known learner's round is restored (the conversation kept, no
    // restart notice); a guest's begins anew with the notice.
    void restartServerMidRound(QQuickView &view, QAbstractItemModel &model, bool restored)
    {
        const int rowsBefore = model.rowCount();
        killServer();
        QTRY_VERIFY_WITH_TIMEOUT(socketState(view) != QLatin1String("connected"), 30000);
        QVERIFY(withAccessibleName(view, QStringLiteral("离线")) || withAccessibleName(view, QStringLiteral("连接中")));
        shoot(view, restored ? QStringLiteral("account-offline") : QStringLiteral("offline"));
        QVERIFY(startServer(m_port));
        QTRY_COMPARE_WITH_TIMEOUT(socketState(view), QStringLiteral("connected"), 60000);
        QVERIFY(withAccessibleName(view, QStringLiteral("在线")));
        const QString lost = QStringLiteral("后端会话上下文已丢失，已重新开始一轮练习");
        if (restored) {
            QTest::qWait(1000);
            QVERIFY(model.rowCount() >= rowsBefore);
            QVERIFY(!withText(view, lost));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(withText(view, lost), 30000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(readyForAnswer(view), 60000);
        shoot(view, restored ? QStringLiteral("account-reconnected") : QStringLiteral("reconnected"));
    }

private Q_SLOTS:
    void initTestCase()
    {
        testsupport::isolateUserDirs();
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QVERIFY2(QFileInfo(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/quillo_mic.fifo")).exists(),
                 "the PulseAudio rig's pipe microphone is missing");
        m_shots = QDir(QString::fromLocal8Bit(qgetenv("QUILLO_BUILD_DIR"))).filePath(QStringLiteral("screenshots"));
        QDir().mkpath(m_shots);
        m_words = bundledWords();
        QVERIFY(m_words.size() > 100);
        m_speech = makeSpeech(1.0, {QStringLiteral("The apple is red.")});
        QVERIFY2(!m_speech.isEmpty(), "espeak-ng did not speak");

        // The models a school would serve: the recogniser beside the detector, the voice under kokoro/.
        const QString models = QDir(m_data.path()).filePath(QStringLiteral("models"));
        QVERIFY(copyTree(qEnvironmentVariable("QUILLO_ASR_FIXTURE_DIR"), models));
        QVERIFY(copyTree(qEnvironmentVariable("QUILLO_KOKORO_FIXTURE"), QDir(models).filePath(QStringLiteral("kokoro"))));

        // The direct endpoint when it is free; otherwise (another local server runs) a free port,
        // stored as the learner's endpoint through the app's settings code.
        QTcpServer probe;
        m_direct = probe.listen(QHostAddress::LocalHost, kDirectPort);
        probe.close();
        QVERIFY(startServer(m_direct ? kDirectPort : 0));
        if (!m_direct) {
            qWarning("port %d is taken: the app is pointed at port %d instead of the direct endpoint", kDirectPort, m_port);
            SettingsService().saveWsUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(m_port));
        }
    }

    void cleanupTestCase() { killServer(); }

    void guestPractisesAcrossAServerRestart()
    {
        QQuickView view;
        view.resize(480, 820);
        AppRoot root(view);
        QVERIFY(root.show());
        showActive(view);
        if (QTest::currentTestFailed())
            return;

        // First run: the gate opens the login screen; the learner picks the direct endpoint.
        waitForPage(view, QStringLiteral("loginScreen"));
        if (QTest::currentTestFailed())
            return;
        if (m_direct) {
            click(view, named(view, QStringLiteral("debugModeButton")));
            if (QTest::currentTestFailed())
                return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(withText(view, QStringLiteral("后端可达")), 20000);
        shoot(view, QStringLiteral("login"));
        click(view, named(view, QStringLiteral("guestButton")));
        if (QTest::currentTestFailed())
            return;

        // The training screen asks before it downloads the speech models from our server.
        waitForPage(view, QStringLiteral("trainingScreen"));
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(withText(view, QStringLiteral("下载离线语音模型")), 30000);
        shoot(view, QStringLiteral("consent"));
        click(view, withAccessibleName(view, QStringLiteral("立即下载")));
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(!withText(view, QStringLiteral("下载离线语音模型")), 10000);

        // The models arrive, the socket connects and the tutor asks the first word.
        QAbstractItemModel *model = conversationModel(view);
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(countOf(rowsOf(model), QStringLiteral("wordCard")) >= 1, 90000);
        QCOMPARE(socketState(view), QStringLiteral("connected"));
        QTRY_VERIFY_WITH_TIMEOUT(!masteryLine(view).isEmpty(), 30000);
        shoot(view, QStringLiteral("question"));

        answerByTyping(view, QStringLiteral("typed"));
        if (QTest::currentTestFailed())
            return;
        answerByVoice(view, QStringLiteral("voice"));
        if (QTest::currentTestFailed())
            return;

        // The settings from the title bar: the live connection state, the theme switched at once.
        click(view, named(view, QStringLiteral("settingsAction")));
        if (QTest::currentTestFailed())
            return;
        waitForPage(view, QStringLiteral("settingsScreen"));
        if (QTest::currentTestFailed())
            return;
        QQuickItem *label = named(view, QStringLiteral("connectionLabel"));
        QVERIFY(label);
        const QString onlineLabel = QStringLiteral("在线");
        QTRY_COMPARE(label->property("text").toString(), onlineLabel);
        shoot(view, QStringLiteral("settings-indigo"));
        const QColor indigoBackground = view.rootObject()->property("background").value<QColor>();
        click(view, named(view, QStringLiteral("choice_macaron")));
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(themeMode().value() == AppThemeMode::macaron);
        QTRY_VERIFY(view.rootObject()->property("background").value<QColor>() != indigoBackground);
        shoot(view, QStringLiteral("settings-macaron"));
        // The state follows the socket while the screen is open.
        killServer();
        QTRY_VERIFY_WITH_TIMEOUT(label->property("text").toString() != onlineLabel, 30000);
        shoot(view, QStringLiteral("settings-offline"));
        QVERIFY(startServer(m_port));
        QTRY_COMPARE_WITH_TIMEOUT(label->property("text").toString(), onlineLabel, 60000);
        click(view, named(view, QStringLiteral("backButton")));
        if (QTest::currentTestFailed())
            return;
        waitForPage(view, QStringLiteral("trainingScreen"));
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(socketState(view), QStringLiteral("connected"));

        // Mid-round, the server dies without a word and comes back on the same port and data. A
        // guest has no identity the server could know again, so the app says the context was lost
        // and a new round begins, which the learner answers as before.
        QTRY_VERIFY_WITH_TIMEOUT(readyForAnswer(view), 60000);
        restartServerMidRound(view, *model, false);
        if (QTest::currentTestFailed())
            return;
        answerByTyping(view, QStringLiteral("after-restart"));
        if (QTest::currentTestFailed())
            return;
    }

    void registeredLearnerSignsUpAndPractises()
    {
        QQuickView view;
        view.resize(480, 820);
        AppRoot root(view);
        QVERIFY(root.show());
        showActive(view);
        if (QTest::currentTestFailed())
            return;

        // The guest's endpoint and theme are kept; the learner registers on the login screen.
        QVERIFY(themeMode().value() == AppThemeMode::macaron);
        waitForPage(view, QStringLiteral("loginScreen"));
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(withText(view, QStringLiteral("后端可达")), 20000);
        click(view, named(view, QStringLiteral("registerModeButton")));
        if (QTest::currentTestFailed())
            return;
        typeInto(view, textInputIn(named(view, QStringLiteral("usernameField"))), QStringLiteral("e2e_learner"));
        if (QTest::currentTestFailed())
            return;
        typeInto(view, textInputIn(named(view, QStringLiteral("passwordField"))), QStringLiteral("secret123"));
        if (QTest::currentTestFailed())
            return;
        typeInto(view, textInputIn(named(view, QStringLiteral("nicknameField"))), QStringLiteral("小明"));
        if (QTest::currentTestFailed())
            return;
        shoot(view, QStringLiteral("register"));
        click(view, named(view, QStringLiteral("submitButton")));
        if (QTest::currentTestFailed())
            return;

        // Models are on disk already: no question, straight to the first word.
        waitForPage(view, QStringLiteral("trainingScreen"));
        if (QTest::currentTestFailed())
            return;
        QAbstractItemModel *model = conversationModel(view);
        QVERIFY(model);
        QTRY_VERIFY_WITH_TIMEOUT(countOf(rowsOf(model), QStringLiteral("wordCard")) >= 1, 60000);
        QVERIFY(!withText(view, QStringLiteral("下载离线语音模型")));
        QCOMPARE(socketState(view), QStringLiteral("connected"));
        QVERIFY(AuthService::instance().token().has_value());
        shoot(view, QStringLiteral("account-question"));
        answerByTyping(view, QStringLiteral("account-typed"));
        if (QTest::currentTestFailed())
            return;

        // The server dies mid-round and comes back: the learner's round is restored.
        QTRY_VERIFY_WITH_TIMEOUT(readyForAnswer(view), 60000);
        restartServerMidRound(view, *model, true);
        if (QTest::currentTestFailed())
            return;
        answerByTyping(view, QStringLiteral("account-after-restart"));
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
