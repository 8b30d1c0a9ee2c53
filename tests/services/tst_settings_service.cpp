/*
 * Checks what the settings store loads when it is empty, how raw stored URL text maps to a URL and
 * a connection mode, that theme names match exactly, that unrecognised level and engine strings
 * pass through, and that saved values reload with their types in another process. The same
 * executable acts as the test runner or, when QUILLO_SETTINGS_CHILD is set, as a child that loads
 * every setting and prints them as one compact JSON object. Each test function starts from a
 * cleared and synced QSettings store.
 */
#include "services/settings_service.h"
#include "test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QtTest>

// A second run of this program with QUILLO_SETTINGS_CHILD set prints what a fresh process loads,
// so "survives a restart" is tested across a real process boundary.
static int childMain()
{
    SettingsService s;
    // Enums become names and numbers stay JSON numbers, so the parent can check each value's type
    // after the round trip; any mode other than debug prints as server, and any theme other than
    // macaron prints as indigo.
    QJsonObject o{{"ws_url", s.loadWsUrl()},
                  {"mode", s.loadConnectionMode() == ConnectionMode::debug ? "debug" : "server"},
                  {"level", s.loadLlmLevel()},
                  {"engine", s.loadTtsEngine()},
                  {"rate", s.loadTtsRate()},
                  {"pitch", s.loadTtsPitch()},
                  {"cards", s.loadShowQuestionCards()},
                  {"theme", s.loadThemeMode() == AppThemeMode::macaron ? "macaron" : "indigo"}};
    // No newline is added; the parent parses the whole of stdout as a single JSON document, so
    // nothing else may reach stdout in this role.
    std::fputs(QJsonDocument(o).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

class TestSettingsService : public QObject
{
    Q_OBJECT

    QJsonObject loadInFreshProcess()
    {
        // Starts this same executable with the child flag added to the current environment and
        // parses everything it printed; if the child prints no valid JSON the result is an empty
        // object, so every later comparison fails.
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUILLO_SETTINGS_CHILD"), QStringLiteral("1"));
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {});
        // QVERIFY returns from the enclosing function on failure, so it is wrapped in a void
        // lambda to be usable inside a function that returns QJsonObject; after a 10 s timeout the
        // failure is recorded and whatever output arrived is still parsed.
        [&] { QVERIFY(p.waitForFinished(10000)); }();
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }

    void clearStore()
    {
        // Syncing after clear pushes the empty state to storage, so a child process started later
        // cannot read values left by an earlier test.
        QSettings s;
        s.clear();
        s.sync();
    }

private Q_SLOTS:
    void initTestCase() { testsupport::isolateUserDirs(); }
    // init runs before every test function, so no test sees values saved by another.
    void init() { clearStore(); }

    void emptyStoreGivesDefaults()
    {
        SettingsService s;
        QCOMPARE(s.loadWsUrl(), backendurl::hostedEndpointUrl());
        QCOMPARE(s.loadConnectionMode(), ConnectionMode::server);
        QCOMPARE(s.loadLlmLevel(), QStringLiteral("intermediate"));
        QCOMPARE(s.loadTtsEngine(), QStringLiteral("offline"));
        QCOMPARE(s.loadTtsRate(), 1.0);
        QCOMPARE(s.loadTtsPitch(), 1.0);
        QCOMPARE(s.loadShowQuestionCards(), true);
        QCOMPARE(s.loadThemeMode(), AppThemeMode::indigo);
    }

    void storedTextEdgeCases_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("mode");
        const QString direct = backendurl::directEndpointUrl();
        const QString hosted = backendurl::hostedEndpointUrl();
        // Whitespace-only text falls back to the hosted URL, and the direct URL selects debug mode
        // only after trimming; a trailing slash makes it an ordinary URL that is kept as stored,
        // with server mode.
        QTest::newRow("three spaces") << "   " << hosted << int(ConnectionMode::server);
        QTest::newRow("direct with spaces") << "  " + direct + " " << direct << int(ConnectionMode::debug);
        QTest::newRow("direct with extra slash") << direct + "/" << direct + "/" << int(ConnectionMode::server);
        QTest::newRow("other url") << "ws://10.1.2.3:9/ws" << "ws://10.1.2.3:9/ws" << int(ConnectionMode::server);
    }
    void storedTextEdgeCases()
    {
        QFETCH(QString, stored);
        QFETCH(QString, url);
        QFETCH(int, mode);
        // Written straight into QSettings, bypassing saveWsUrl's trimming, so loading has to cope
        // with the raw text.
        QSettings().setValue("ws_url", stored);
        SettingsService s;
        QCOMPARE(s.loadWsUrl(), url);
        QCOMPARE(int(s.loadConnectionMode()), mode);
    }

    void saveWsUrlTrimsAndModesStoreTheirUrl()
    {
        SettingsService s;
        // Leading spaces and a trailing tab are both removed on save.
        s.saveWsUrl("  ws://example.org/ws \t");
        QCOMPARE(QSettings().value("ws_url").toString(), QStringLiteral("ws://example.org/ws"));
        // Saving a mode replaces the stored URL with that mode's endpoint, which is why loadWsUrl
        // follows each mode change.
        s.saveConnectionMode(ConnectionMode::debug);
        QCOMPARE(s.loadWsUrl(), backendurl::directEndpointUrl());
        QCOMPARE(s.loadConnectionMode(), ConnectionMode::debug);
        s.saveConnectionMode(ConnectionMode::server);
        QCOMPARE(s.loadWsUrl(), backendurl::hostedEndpointUrl());
    }

    void themeComparisonIsExact_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("theme");
        // Only the exact lowercase name selects macaron; a capital letter, padding or an unknown
        // name all give indigo.
        QTest::newRow("macaron") << "macaron" << int(AppThemeMode::macaron);
        QTest::newRow("capitalised") << "Macaron" << int(AppThemeMode::indigo);
        QTest::newRow("padded") << " macaron" << int(AppThemeMode::indigo);
        QTest::newRow("unknown") << "sunset" << int(AppThemeMode::indigo);
    }
    void themeComparisonIsExact()
    {
        QFETCH(QString, stored);
        QFETCH(int, theme);
        QSettings().setValue("theme_mode", stored);
        QCOMPARE(int(SettingsService().loadThemeMode()), theme);
    }

    void unknownLevelAndEngineComeBackAsStored()
    {
        SettingsService s;
        // Neither value is checked against known names; whatever was saved is loaded back.
        s.saveLlmLevel("expert");
        s.saveTtsEngine("robot");
        QCOMPARE(s.loadLlmLevel(), QStringLiteral("expert"));
        QCOMPARE(s.loadTtsEngine(), QStringLiteral("robot"));
    }

    void valuesSurviveARestartWithTheirTypes()
    {
        // Every setting is saved with a non-default value, so a default coming back in the child
        // would show up as a failure.
        SettingsService s;
        s.saveConnectionMode(ConnectionMode::debug);
        s.saveLlmLevel("advanced");
        s.saveTtsEngine("system");
        s.saveTtsRate(1.25);
        s.saveTtsPitch(0.5);
        s.saveShowQuestionCards(false);
        s.saveThemeMode(AppThemeMode::macaron);

        // Reading in a separate process means nothing cached in this process can satisfy the
        // checks.
        const QJsonObject loaded = loadInFreshProcess();
        QCOMPARE(loaded.value("ws_url").toString(), backendurl::directEndpointUrl());
        QCOMPARE(loaded.value("mode").toString(), QStringLiteral("debug"));
        QCOMPARE(loaded.value("level").toString(), QStringLiteral("advanced"));
        QCOMPARE(loaded.value("engine").toString(), QStringLiteral("system"));
        QCOMPARE(loaded.value("rate").toDouble(), 1.25);
        QCOMPARE(loaded.value("pitch").toDouble(), 0.5);
        QCOMPARE(loaded.value("cards").toBool(), false);
        QCOMPARE(loaded.value("theme").toString(), QStringLiteral("macaron"));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // User directories are isolated before either role touches settings, and the child role
    // returns before any test is set up.
    testsupport::isolateUserDirs();
    if (qEnvironmentVariableIsSet("QUILLO_SETTINGS_CHILD"))
        return childMain();
    TestSettingsService t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_settings_service.moc"
