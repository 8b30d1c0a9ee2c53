/*
 * Tests AuthService over KeychainSecretStore against a real credential store: the entry splitting
 * rules, the raw keychain entries, the absence of the token from the preference file, and the move
 * of a plain-text token out of older settings. The same executable serves as its own child: main()
 * runs childMain() when the child variable is set, and restoreInFreshProcess() starts that child
 * and parses the one JSON object it prints. init clears the settings, points the stored endpoint
 * at the recording server, and removes any auth_token entry, so each test starts logged out.
 */
#include "recording_http_server.h"
#include "task_runner.h"
#include "test_support.h"

#include "platform/keychain_secret_store.h"
#include "platform/secret_entry_layout.h"
#include "services/auth_service.h"
#include "services/settings_service.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <qt6keychain/keychain.h>

// Runs against the real credential store: QtKeychain → libsecret → gnome-keyring on the private
// D-Bus session of the keyring rig. A second run of this program with QUILLO_AUTH_CHILD set
// restores the session in a fresh process and prints what it found, so "survives a restart" is
// tested across a real process boundary.

namespace {

const QString kService = QStringLiteral("QuilloTest");

std::unique_ptr<AuthService> makeService()
{
    return std::make_unique<AuthService>(std::make_unique<KeychainSecretStore>(kService));
}

QJsonValue optionalJson(const std::optional<QString> &v)
{
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// Absent optionals are printed as JSON null, so the parent can tell "absent" apart from an empty
// string.
int childMain()
{
    auto auth = makeService();
    const auto out = testrun::run(auth->restoreSession());
    const QJsonObject o{{"failed", out.failed()},
                        {"loggedIn", auth->isLoggedIn()},
                        {"token", optionalJson(auth->token())},
                        {"username", optionalJson(auth->username())},
                        {"nickname", optionalJson(auth->nickname())}};
    std::fputs(QJsonDocument(o).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

// One keychain entry exactly as stored, bypassing the splitting layer.
struct RawEntry {
    QKeychain::Error error = QKeychain::OtherError;
    QByteArray data;
};
// Reads synchronously by running a local event loop until the job finishes; auto-delete is off
// because the job lives on the stack.
RawEntry readRaw(const QString &key)
{
    QKeychain::ReadPasswordJob job(kService);
    job.setAutoDelete(false);
    job.setKey(key);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    return {job.error(), job.binaryData()};
}

QByteArray settingsFileBytes()
{
    // Synced first so that the bytes on disk include any pending writes; the result is empty if
    // the file cannot be opened.
    QSettings s;
    s.sync();
    QFile f(s.fileName());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestAuthKeychain : public QObject
{
    Q_OBJECT

    RecordingHttpServer *m_server = nullptr;

    QJsonObject restoreInFreshProcess(const QString &dbusAddress = QString())
    {
        // The sync before the child starts makes this process's settings visible to it; the sync
        // afterwards picks up whatever the child changed.
        QSettings().sync();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUILLO_AUTH_CHILD"), QStringLiteral("1"));
        if (!dbusAddress.isEmpty())
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), dbusAddress);
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(), {});
        // QVERIFY returns on failure, which only compiles in a void function, hence the lambda
        // inside this function that returns a QJsonObject.
        [&] { QVERIFY(p.waitForFinished(60000)); }();
        QSettings().sync();
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }

    void loginAs(AuthService &auth, const QByteArray &token)
    {
        // Every login in these tests gets this canned reply, carrying the given token.
        m_server->setReply("POST /api/auth/login",
                           {200, "application/json", "{\"令牌\":\"" + token + "\",\"昵称\":\"小明\"}", false});
        const auto out = testrun::run(auth.login(QStringLiteral("alice"), QStringLiteral("pw")));
        QVERIFY(!out.failed());
        QVERIFY(auth.isLoggedIn());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "needs the keyring rig");
        m_server = new RecordingHttpServer;
    }
    void cleanupTestCase() { delete m_server; }

    void init()
    {
        QSettings().clear();
        QSettings().sync();
        SettingsService().saveWsUrl(m_server->wsUrl());
        KeychainSecretStore store(kService);
        QCOMPARE(int(testrun::run(store.removeSecret(QStringLiteral("auth_token"))).value->status),
                 int(SecretStore::Status::ok));
    }

    void splitLayout_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("entries");
        // The limit is 2000 UTF-8 bytes. Exactly 2000 stays as one plain entry. 2001 becomes a
        // marker entry plus 2 parts, 3 in all. 5000 becomes 2000 + 2000 + 1000 plus the marker, 4
        // in all.
        QTest::newRow("short") << QString(100, QLatin1Char('a')) << 1;
        QTest::newRow("exactly the limit") << QString(2000, QLatin1Char('a')) << 1;
        QTest::newRow("one byte over") << QString(2001, QLatin1Char('a')) << 3;
        QTest::newRow("jwt-sized") << QString(5000, QLatin1Char('x')) << 4;
        // Each character is 3 bytes, so a part holds at most 666 characters (1998 bytes): 1000
        // characters need 2 parts, plus the marker.
        QTest::newRow("three-byte characters") << QString(1000, QChar(0x4ee4)) << 3; // 3000 bytes
        // A value shaped like a marker is itself split into a marker and one part, so that reading
        // it back cannot mistake it for a marker.
        QTest::newRow("looks like a marker") << QStringLiteral("\x01quillo-parts:2") << 2;
        QTest::newRow("empty") << QString() << 1;
    }
    void splitLayout()
    {
        QFETCH(QString, value);
        QFETCH(int, entries);
        const QStringList stored = secretlayout::splitIntoEntries(value, 2000);
        QCOMPARE(stored.size(), entries);
        if (entries == 1) {
            QCOMPARE(stored.first(), value);
            QCOMPARE(secretlayout::partCountOf(stored.first()), 0);
            return;
        }
        // When split, the first entry records the part count, and the remaining entries are
        // non-empty, within the limit, and join back to the value in order.
        QCOMPARE(secretlayout::partCountOf(stored.first()), entries - 1);
        QString joined;
        for (int i = 1; i < stored.size(); ++i) {
            QVERIFY(stored.at(i).toUtf8().size() <= 2000);
            QVERIFY(!stored.at(i).isEmpty());
            joined += stored.at(i);
        }
        QCOMPARE(joined, value);
    }

    void tokenSurvivesARestartAndNeverReachesThePreferenceFile()
    {
        // The process id makes the token unique, so a match in the keychain or in the file cannot
        // come from an earlier run.
        const QByteArray token = "tok-" + QByteArray::number(QCoreApplication::applicationPid()) + "-a81f";
        {
            auto auth = makeService();
            loginAs(*auth, token);
        }
        const RawEntry raw = readRaw(QStringLiteral("auth_token"));
        QCOMPARE(raw.error, QKeychain::NoError);
        QCOMPARE(raw.data, token);
        // The raw file is checked as well as the key, so the token cannot hide under any other key
        // either.
        QVERIFY(!settingsFileBytes().contains(token));
        QVERIFY(!QSettings().contains(QStringLiteral("auth_token")));

        const QJsonObject restored = restoreInFreshProcess();
        QCOMPARE(restored.value("failed").toBool(true), false);
        QCOMPARE(restored.value("loggedIn").toBool(), true);
        QCOMPARE(restored.value("token").toString(), QString::fromUtf8(token));
        QCOMPARE(restored.value("username").toString(), QStringLiteral("alice"));
        QCOMPARE(restored.value("nickname").toString(), QStringLiteral("小明"));

        // Logging out removes it from the credential store too: the next start is a guest.
        auto auth = makeService();
        QVERIFY(!testrun::run(auth->restoreSession()).failed());
        QVERIFY(!testrun::run(auth->logout()).failed());
        QCOMPARE(readRaw(QStringLiteral("auth_token")).error, QKeychain::EntryNotFound);
        const QJsonObject afterLogout = restoreInFreshProcess();
        QCOMPARE(afterLogout.value("loggedIn").toBool(true), false);
        QVERIFY(afterLogout.value("token").isNull());
        QVERIFY(afterLogout.value("username").isNull());
    }

    // The Windows Credential Manager refuses more than 2560 bytes per secret; a long token is kept
    // in parts that each fit, and replacing or removing it leaves no part behind.
    void longTokenIsStoredInPartsThatFitTheCredentialManager()
    {
        QByteArray token(6000, 'x');
        for (int i = 0; i < token.size(); ++i)
            token[i] = "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36];
        auto auth = makeService();
        loginAs(*auth, token);

        int parts = 0;
        // Walks entries 0, 1, 2, … until the first missing key; parts ends up as the index of the
        // last entry found.
        for (int i = 0;; ++i) {
            const QString key = i == 0 ? QStringLiteral("auth_token") : secretlayout::partKey("auth_token", i);
            const RawEntry raw = readRaw(key);
            if (raw.error == QKeychain::EntryNotFound)
                break;
            QCOMPARE(raw.error, QKeychain::NoError);
            QVERIFY2(raw.data.size() <= 2560, qPrintable(QString::number(raw.data.size())));
            parts = i;
        }
        // 6000 bytes split at 2000 gives exactly 3 parts.
        QCOMPARE(parts, 3);
        QCOMPARE(restoreInFreshProcess().value("token").toString(), QString::fromLatin1(token));

        loginAs(*auth, "short-token");
        QCOMPARE(readRaw(QStringLiteral("auth_token")).data, QByteArray("short-token"));
        // A short token replaces the split one, and no part entry is left behind.
        QCOMPARE(readRaw(secretlayout::partKey("auth_token", 1)).error, QKeychain::EntryNotFound);

        loginAs(*auth, token);
        QVERIFY(!testrun::run(auth->logout()).failed());
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(readRaw(secretlayout::partKey("auth_token", i)).error, QKeychain::EntryNotFound);
    }

    void plainTextTokenFromAnOlderInstallMovesIntoTheKeychain()
    {
        QSettings s;
        s.setValue(QStringLiteral("auth_token"), QStringLiteral("legacy-tok-93"));
        s.setValue(QStringLiteral("auth_username"), QStringLiteral("henry"));
        s.setValue(QStringLiteral("auth_nickname"), QString());
        s.sync();

        auto auth = makeService();
        // Moving the legacy token must not emit sessionChanged.
        QSignalSpy changed(auth.get(), &AuthService::sessionChanged);
        QVERIFY(!testrun::run(auth->restoreSession()).failed());
        QCOMPARE(changed.size(), 0);
        QVERIFY(auth->isLoggedIn());
        QCOMPARE(auth->token().value_or(QString()), QStringLiteral("legacy-tok-93"));
        // The nickname is empty, so the display name falls back to the username.
        QCOMPARE(auth->displayName().value_or(QString()), QStringLiteral("henry"));

        QVERIFY(!QSettings().contains(QStringLiteral("auth_token")));
        QVERIFY(!settingsFileBytes().contains("legacy-tok-93"));
        QCOMPARE(readRaw(QStringLiteral("auth_token")).data, QByteArray("legacy-tok-93"));
        const QJsonObject restored = restoreInFreshProcess();
        QCOMPARE(restored.value("token").toString(), QStringLiteral("legacy-tok-93"));
        QCOMPARE(restored.value("username").toString(), QStringLiteral("henry"));
        // The "<null>" default would show up only if the empty nickname had come back as null.
        QCOMPARE(restored.value("nickname").toString(QStringLiteral("<null>")), QString());
    }

    // With no credential service at all, an old plain-text token still logs the learner in for this
    // run, but the plain copy is gone from the preference file afterwards.
    void withoutACredentialServiceThePlainCopyIsStillRemoved()
    {
        QSettings s;
        s.setValue(QStringLiteral("auth_token"), QStringLiteral("legacy-tok-44"));
        s.setValue(QStringLiteral("auth_username"), QStringLiteral("ivy"));
        s.sync();

        // An address with nothing listening leaves the child without a credential service, while
        // the parent keeps the real bus for its own checks.
        const QJsonObject child = restoreInFreshProcess(QStringLiteral("unix:path=/nonexistent/quillo-bus"));
        QCOMPARE(child.value("failed").toBool(true), false);
        QCOMPARE(child.value("loggedIn").toBool(), true);
        QCOMPARE(child.value("token").toString(), QStringLiteral("legacy-tok-44"));

        QVERIFY(!QSettings().contains(QStringLiteral("auth_token")));
        QVERIFY(!settingsFileBytes().contains("legacy-tok-44"));
        // The plain copy is gone, yet nothing was written to the keychain.
        QCOMPARE(readRaw(QStringLiteral("auth_token")).error, QKeychain::EntryNotFound);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Runs in both the parent and the child, before any settings are read, so both processes use
    // the isolated directories.
    testsupport::isolateUserDirs();
    if (qEnvironmentVariableIsSet("QUILLO_AUTH_CHILD"))
        return childMain();
    TestAuthKeychain t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_auth_keychain.moc"
