// The training screen as a screen reader sees it: the real screen with the scripted controller in
// an X window, published through Qt's AT-SPI bridge on a private D-Bus session bus (whose
// accessibility bus and registry D-Bus starts on demand), and every control found by its
// accessible name by a pyatspi client walking the accessibility desktop, as Orca would.
#include "design/theme_mode.h"
#include "widgets/window_ui.h"
#include "fake_training_controller.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>


namespace {

// The private session bus's daemon, 0 when none was started.
pid_t busPid = 0;

// Starts a D-Bus session daemon of our own and points this process at it, so that the test
// neither needs nor disturbs a desktop session. Returns false when dbus-daemon cannot start.
bool startPrivateBus()
{
    FILE *out = popen("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1", "r");
    if (!out)
        return false;
    char address[512] = {};
    char pid[32] = {};
    const bool read = std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out);
    pclose(out);
    if (!read)
        return false;
    QByteArray busAddress(address);
    busPid = pid_t(std::atoi(pid));
    setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.trimmed().constData(), 1);
    return busPid > 0;
}

void stopPrivateBus()
{
    if (busPid > 0)
        kill(busPid, SIGTERM);
    busPid = 0;
}

QVariantMap item(std::initializer_list<std::pair<QString, QVariant>> fields)
{
    QVariantMap map;
    for (const auto &[key, value] : fields)
        map.insert(key, value);
    return map;
}

} // namespace

class TestTrainingAtspi : public QObject
{
    Q_OBJECT
    Navigator m_navigator;
    DialogHost m_dialogs;
    Notices m_notices;
    WindowUi m_ui{&m_navigator, &m_dialogs, &m_notices};
    QTemporaryDir m_screenDir;
    std::unique_ptr<QQuickView> m_view;
    FakeTrainingController *m_controller = nullptr;
    // What the AT-SPI client found: "role\tname" lines.
    QStringList m_controls;

    // Runs the pyatspi client against this process while the event loop keeps answering the
    // bridge's D-Bus calls; returns its lines, or an empty list with the reason in `error`.
    QStringList listControls(QString &error)
    {
        QProcess client;
        const QString script = qEnvironmentVariable("QUILLO_SOURCE_DIR") + QStringLiteral("/tests/screens/training/atspi_controls.py");
        client.start(QStringLiteral("/usr/bin/python3"), {script, QString::number(QCoreApplication::applicationPid())});
        if (!client.waitForStarted()) {
            error = QStringLiteral("python3 did not start");
            return {};
        }
        // Not a timed check: a bound on a hung client only, long enough for a loaded machine.
        QDeadlineTimer bound(120000);
        while (client.state() != QProcess::NotRunning && !bound.hasExpired())
            QTest::qWait(50);
        if (client.state() != QProcess::NotRunning) {
            client.kill();
            client.waitForFinished();
            error = QStringLiteral("the AT-SPI client did not finish");
            return {};
        }
        error = QString::fromUtf8(client.readAllStandardError());
        if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0)
            return {};
        return QString::fromUtf8(client.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(busPid > 0, "no private D-Bus session bus");
        themeMode().setValue(AppThemeMode::indigo);
        WindowUi::setInstance(&m_ui);
        FakeTrainingController::registerAsTrainingController();
        const QUrl copy = FakeTrainingController::writeScreenCopy(m_screenDir.path());
        QVERIFY(!copy.isEmpty());
        m_view = std::make_unique<QQuickView>();
        m_view->engine()->addImportPath(QStringLiteral("qrc:/"));
        m_view->setResizeMode(QQuickView::SizeRootObjectToView);
        m_view->resize(760, 1000);
        m_view->setInitialProperties({{QStringLiteral("wsUrl"), QStringLiteral("ws://127.0.0.1:1/ws")}});
        m_view->setSource(copy);
        QVERIFY2(m_view->status() == QQuickView::Ready, qPrintable(QDebug::toString(m_view->errors())));
        m_controller = FakeTrainingController::last();
        QVERIFY(m_controller);
        FakeConversation &c = m_controller->conversation;
        c.append(item({{"type", "thinking"}, {"text", QStringLiteral("The learner is new.")}}));
        c.append(item({{"type", "wordCard"}, {"cardDirection", "en2zh"}, {"cardEn", "apple"},
                       {"cardZh", QStringList{QStringLiteral("苹果")}}}));
        c.append(item({{"type", "text"}, {"text", QStringLiteral("What does \"apple\" mean?")}}));
        m_controller->connectionState = QStringLiteral("connected");
        m_controller->notify();
        m_controller->turn.phase = QStringLiteral("awaitingAnswer");
        m_controller->turn.notify();
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));

        QString error;
        // The bridge registers the application with the registry shortly after the window shows.
        for (int attempt = 0; attempt < 20 && m_controls.isEmpty(); ++attempt) {
            m_controls = listControls(error);
            if (m_controls.isEmpty())
                QTest::qWait(250);
        }
        QVERIFY2(!m_controls.isEmpty(), qPrintable(QStringLiteral("nothing found over AT-SPI: ") + error));
        for (const QString &line : std::as_const(m_controls))
            qInfo().noquote() << "AT-SPI:" << line;
    }

    // Each control of the screen, found over AT-SPI by its name with a role that says what it is.
    void controlFoundByName_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("name");
        QTest::newRow("banks") << "push button" << "题库";
        QTest::newRow("settings") << "push button" << "设置";
        QTest::newRow("speech") << "push button" << "关闭语音播报";
        QTest::newRow("input window") << "push button" << "输入窗口：自动";
        QTest::newRow("thinking toggle") << "push button" << "展开思考";
        QTest::newRow("send") << "push button" << "发送";
        QTest::newRow("microphone") << "push button" << "麦克风";
        QTest::newRow("conversation") << "list" << "对话";
        QTest::newRow("answer field") << "text" << "回答";
        QTest::newRow("connection") << "status bar" << "在线";
    }
    void controlFoundByName()
    {
        QFETCH(QString, role);
        QFETCH(QString, name);
        const QString line = role + QLatin1Char('\t') + name;
        QVERIFY2(m_controls.contains(line), qPrintable(line + " not in " + m_controls.join(QLatin1Char('|'))));
    }

    // No button reaches a screen reader without a name.
    void noButtonWithoutAName()
    {
        for (const QString &line : std::as_const(m_controls)) {
            const QStringList parts = line.split(QLatin1Char('\t'));
            if (parts.value(0).contains(QLatin1String("button")))
                QVERIFY2(!parts.value(1).trimmed().isEmpty(), qPrintable("unnamed: " + line));
        }
    }

    void cleanupTestCase()
    {
        m_view.reset();
        WindowUi::setInstance(nullptr);
    }
};

int main(int argc, char *argv[])
{
    const bool bus = startPrivateBus();
    // Qt publishes its accessibility tree on the bus only when asked to (no desktop says so here).
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    setenv("QT_ACCESSIBILITY", "1", 1);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    int result = 1;
    {
        QGuiApplication app(argc, argv);
        TestTrainingAtspi test;
        result = bus ? QTest::qExec(&test, argc, argv) : (std::fprintf(stderr, "dbus-daemon did not start\n"), 1);
    }
    stopPrivateBus();
    return result;
}

#include "tst_training_atspi.moc"
