// The real quillo executable under Xvfb with a notification area (trayer): window geometry and
// limits, the tray icon and its menu, and both ways of quitting.
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <xcb/xcb.h>

namespace {

QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
};

Geometry geometryOf(const QString &window)
{
    // "xwininfo" reports absolute position and size.
    const QString info = run("xwininfo", {"-id", window});
    auto field = [&](const char *name) {
        const QRegularExpression re(QString("%1:\\s+(-?\\d+)").arg(QLatin1String(name)));
        return re.match(info).captured(1).toInt();
    };
    return {field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")};
}

// Sends WM_DELETE_WINDOW, exactly what a window manager sends when the close button is pressed.
bool requestClose(quint32 window)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return false;
    auto atom = [c](const char *name) {
        xcb_intern_atom_reply_t *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
        free(r);
        return a;
    };
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = window;
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    // A checked request waits for the server's answer, so the event is on its way before we hang up.
    xcb_generic_error_t *error = xcb_request_check(
        c, xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&ev)));
    const bool sent = error == nullptr;
    free(error);
    xcb_disconnect(c);
    return sent;
}

// One running quillo, from a folder of its own so that the icon beside it can be left out.
class App
{
public:
    // `home`: the home folder of an instance already running (same data folder); none: one of
    // its own.
    explicit App(bool withIcon, const QString &home = {})
    {
        const QString bin = testsupport::binDir();
        QFile::copy(bin + "/quillo", m_dir.filePath("quillo"));
        QFile(m_dir.filePath("quillo")).setPermissions(QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
        if (withIcon)
            QFile::copy(bin + "/app_icon.ico", m_dir.filePath("app_icon.ico"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        m_home = home.isEmpty() ? m_dir.filePath("home") : home;
        QDir().mkpath(m_home);
        env.insert("HOME", m_home);
        env.insert("XDG_CONFIG_HOME", m_home + "/config");
        env.insert("XDG_DATA_HOME", m_home + "/data");
        env.remove("QT_QPA_PLATFORM");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(m_dir.filePath("quillo"), {});
    }
    ~App()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    bool waitForLine(const QString &needle, int ms = 15000)
    {
        QDeadlineTimer deadline(ms);
        while (!m_output.contains(needle)) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(100);
            m_output += QString::fromUtf8(m_process.readAll());
        }
        return true;
    }

    // Windows of this process named "Quillo": the main window, and the tray icon (small, inside trayer).
    QStringList windows()
    {
        return run("xdotool", {"search", "--pid", QString::number(m_process.processId()), "--name", "^Quillo$"})
            .split('\n', Qt::SkipEmptyParts);
    }
    QString mainWindow()
    {
        for (const QString &w : windows())
            if (geometryOf(w).w >= 300)
                return w;
        return {};
    }
    QString trayIcon()
    {
        for (const QString &w : windows()) {
            const Geometry g = geometryOf(w);
            if (g.w > 1 && g.w < 64 && g.y < 30)
                return w;
        }
        return {};
    }

    int waitForExit(int ms = 5000)
    {
        if (!m_process.waitForFinished(ms))
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }

    QString output() { return m_output + QString::fromUtf8(m_process.readAll()); }
    QString home() const { return m_home; }

private:
    QTemporaryDir m_dir;
    QString m_home;
    QProcess m_process;
    QString m_output;
};

template <typename F>
bool eventually(F condition, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

} // namespace

class TestDesktopWindow : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void windowStartsCentredWithItsSizeTitleAndLimit()
    {
        App app(true);
        QVERIFY2(app.waitForLine("first frame"), qPrintable(app.output()));
        const QString window = app.mainWindow();
        QVERIFY2(!window.isEmpty(), "no main window named Quillo");
        const Geometry g = geometryOf(window);
        QCOMPARE(g.w, 1080);
        QCOMPARE(g.h, 720);
        // Centred on the 1280×800 screen of the rig.
        QCOMPARE(g.x, (1280 - 1080) / 2);
        QCOMPARE(g.y, (800 - 720) / 2);
        QVERIFY(run("xprop", {"-id", window, "WM_NORMAL_HINTS"}).contains("minimum size: 900 by 600"));

        // Resizing below the minimum does not stick.
        run("xdotool", {"windowsize", window, "500", "400"});
        QVERIFY2(eventually([&] { const Geometry s = geometryOf(window); return s.w == 900 && s.h == 600; }),
                 qPrintable(QString("still %1x%2").arg(geometryOf(window).w).arg(geometryOf(window).h)));
    }

    void closeButtonEndsTheProcessWithExitCodeZero()
    {
        App app(true);
        QVERIFY2(app.waitForLine("first frame"), qPrintable(app.output()));
        const QString window = app.mainWindow();
        QVERIFY(!window.isEmpty());
        QVERIFY(requestClose(window.toUInt()));
        const int code = app.waitForExit();
        if (code != 0)
            qWarning().noquote() << "closed" << window << app.windows() << "quillo said:\n" << app.output();
        QCOMPARE(code, 0);
    }

    void trayMenuExitEndsTheProcessWithExitCodeZero()
    {
        App app(true);
        QVERIFY2(app.waitForLine("tray shown"), qPrintable(app.output()));
        QString icon;
        QVERIFY2(eventually([&] { icon = app.trayIcon(); return !icon.isEmpty(); }), "the tray icon never appeared in trayer");
        const Geometry g = geometryOf(icon);
        // Right-click opens the context menu; from no selection, Up selects its last item, "退出".
        run("xdotool", {"mousemove", QString::number(g.x + g.w / 2), QString::number(g.y + g.h / 2), "click", "3"});
        QTest::qWait(600);
        run("xdotool", {"key", "Up"});
        QTest::qWait(150);
        run("xdotool", {"key", "Return"});
        QCOMPARE(app.waitForExit(), 0);
    }

    // A second start on the same data folder leaves at once and has the running window shown;
    // on another folder it is an app of its own.
    void aSecondStartShowsTheRunningWindowInstead()
    {
        App first(true);
        QVERIFY2(first.waitForLine("first frame"), qPrintable(first.output()));
        App second(true, first.home());
        QCOMPARE(second.waitForExit(10000), 0);
        QVERIFY2(second.output().contains("already running"), qPrintable(second.output()));
        QVERIFY2(first.waitForLine("shown for a second start"), qPrintable(first.output()));
        QVERIFY(!first.mainWindow().isEmpty());

        App elsewhere(true);
        QVERIFY2(elsewhere.waitForLine("first frame"), qPrintable(elsewhere.output()));
    }

    void startsWithoutTheIconFile()
    {
        App app(false);
        QVERIFY2(app.waitForLine("first frame"), qPrintable(app.output()));
        QVERIFY(app.output().contains("app_icon.ico is missing"));
        QVERIFY(app.output().contains("tray shown"));
        QVERIFY(eventually([&] { return !app.trayIcon().isEmpty(); }));
        QVERIFY(!app.mainWindow().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDesktopWindow)
#include "tst_desktop_window.moc"
