#include "store.h"

#include <QDebug>
#include <QDir>
#include <QSqlError>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QVariant>

namespace {

// One migration step: statements with "%ID%" for the driver's auto-numbered key column.
struct Migration {
    int version;
    QList<const char *> statements;
};

const QList<Migration> &migrations()
{
    static const QList<Migration> list = {
        {1,
         {"CREATE TABLE users (id %ID%, username TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL, "
          "nickname TEXT NOT NULL, created_at BIGINT NOT NULL)",
          "CREATE TABLE tokens (token_hash TEXT PRIMARY KEY, user_id BIGINT NOT NULL REFERENCES users(id) "
          "ON DELETE CASCADE, created_at BIGINT NOT NULL, expires_at BIGINT NOT NULL)",
          "CREATE TABLE profiles (profile TEXT PRIMARY KEY, current_bank BIGINT NOT NULL, "
          "updated_at BIGINT NOT NULL)",
          "CREATE TABLE familiarity (profile TEXT NOT NULL, bank_id BIGINT NOT NULL, word_id BIGINT NOT NULL, "
          "direction TEXT NOT NULL, score DOUBLE PRECISION NOT NULL, attempts INTEGER NOT NULL, "
          "updated_at BIGINT NOT NULL, PRIMARY KEY (profile, bank_id, word_id, direction))"}},
        {2,
         {"CREATE TABLE rounds (profile TEXT PRIMARY KEY, state TEXT NOT NULL, updated_at BIGINT NOT NULL)",
          "ALTER TABLE profiles ADD COLUMN is_guest INTEGER NOT NULL DEFAULT 0",
          "CREATE INDEX tokens_by_user ON tokens (user_id)",
          "CREATE INDEX profiles_by_guest ON profiles (is_guest, updated_at)"}},
    };
    return list;
}

QString nextConnectionName()
{
    return QStringLiteral("quillo-store-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

Store::Store(Driver driver, const QString &connectionName)
    : m_driver(driver)
    , m_connectionName(connectionName)
{
}

void Store::begin()
{
    if (!m_db.transaction())
        throw StoreError("cannot begin a transaction: " + m_db.lastError().text().toStdString());
}

void Store::commit()
{
    if (!m_db.commit())
        throw StoreError("cannot commit: " + m_db.lastError().text().toStdString());
}

void Store::rollback()
{
    if (!m_db.rollback())
        qWarning().noquote() << "[server] rollback failed:" << m_db.lastError().text();
}

Store::~Store()
{
    m_statements.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

std::unique_ptr<Store> Store::open(const QString &connection, const QString &dataDir, int migrateTo)
{
    const QString name = nextConnectionName();
    const QString conn = connection.trimmed();
    const bool postgres = conn.startsWith(QLatin1String("postgres://")) || conn.startsWith(QLatin1String("postgresql://"))
        || conn.contains(QLatin1String("dbname="));
    std::unique_ptr<Store> store(new Store(postgres ? Driver::postgres : Driver::sqlite, name));
    if (postgres) {
        store->m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        if (conn.contains(QLatin1String("dbname="))) {
            QStringList options;
            for (const QString &pair : conn.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                const QString key = pair.section(QLatin1Char('='), 0, 0);
                const QString value = pair.section(QLatin1Char('='), 1);
                if (key == QLatin1String("host"))
                    store->m_db.setHostName(value);
                else if (key == QLatin1String("port"))
                    store->m_db.setPort(value.toInt());
                else if (key == QLatin1String("dbname"))
                    store->m_db.setDatabaseName(value);
                else if (key == QLatin1String("user"))
                    store->m_db.setUserName(value);
                else if (key == QLatin1String("password"))
                    store->m_db.setPassword(value);
                else
                    options << pair;
            }
            store->m_db.setConnectOptions(options.join(QLatin1Char(';')));
        } else {
            const QUrl url(conn);
            const QUrlQuery query(url);
            store->m_db.setHostName(query.hasQueryItem(QStringLiteral("host"))
                                        ? query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded)
                                        : url.host());
            if (url.port() > 0)
                store->m_db.setPort(url.port());
            store->m_db.setDatabaseName(url.path().mid(1));
            store->m_db.setUserName(url.userName());
            store->m_db.setPassword(url.password());
        }
    } else {
        QString file = conn.startsWith(QLatin1String("sqlite:")) ? conn.mid(7) : QString();
        if (file.isEmpty()) {
            QDir().mkpath(dataDir);
            file = QDir(dataDir).filePath(QStringLiteral("quillo.sqlite3"));
        } else {
            QDir().mkpath(QFileInfo(file).absolutePath());
        }
        store->m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        store->m_db.setDatabaseName(file);
        store->m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    }
    if (!store->m_db.open())
        throw StoreError("cannot open the database: " + store->m_db.lastError().text().toStdString());
    if (!postgres) {
        store->execDdl(QStringLiteral("PRAGMA journal_mode=WAL"));
        store->execDdl(QStringLiteral("PRAGMA synchronous=NORMAL"));
        // Checkpoints (and their fsync) are left to the WalCheckpointer's own thread, so no
        // commit, and so no reply, waits for the disk.
        store->execDdl(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
        store->execDdl(QStringLiteral("PRAGMA foreign_keys=ON"));
    }
    store->migrate(migrateTo);
    return store;
}

void Store::checkpoint()
{
    if (m_driver != Driver::sqlite)
        return;
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)")))
        qWarning().noquote() << "[server] checkpoint failed:" << q.lastError().text();
}

int Store::latestSchemaVersion()
{
    return migrations().last().version;
}

void Store::execDdl(const QString &sql)
{
    QSqlQuery q(m_db);
    if (!q.exec(sql))
        throw StoreError(QStringLiteral("%1: %2").arg(sql, q.lastError().text()).toStdString());
}

int Store::schemaVersion()
{
    if (!m_db.tables().contains(QStringLiteral("schema_version")))
        return 0;
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT version FROM schema_version")) || !q.next())
        return 0;
    return q.value(0).toInt();
}

void Store::migrate(int upTo)
{
    m_statements.clear();
    if (!m_db.tables().contains(QStringLiteral("schema_version"))) {
        execDdl(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"));
    }
    {
        QSqlQuery q(m_db);
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM schema_version")) || !q.next())
            throw StoreError("cannot read the schema version");
        if (q.value(0).toInt() == 0)
            execDdl(QStringLiteral("INSERT INTO schema_version (version) VALUES (0)"));
    }
    const QString idType = m_driver == Driver::postgres ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                                        : QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT");
    const int target = upTo < 0 ? latestSchemaVersion() : upTo;
    for (const Migration &m : migrations()) {
        if (m.version <= schemaVersion() || m.version > target)
            continue;
        if (!m_db.transaction())
            throw StoreError("cannot begin a migration: " + m_db.lastError().text().toStdString());
        try {
            for (const char *statement : m.statements)
                execDdl(QString::fromLatin1(statement).replace(QStringLiteral("%ID%"), idType));
            execDdl(QStringLiteral("UPDATE schema_version SET version = %1").arg(m.version));
        } catch (...) {
            m_db.rollback();
            throw;
        }
        if (!m_db.commit())
            throw StoreError("cannot commit a migration: " + m_db.lastError().text().toStdString());
    }
}

QSqlQuery &Store::run(const char *sql, std::initializer_list<QVariant> values, const char *what)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery q(m_db);
        if (!q.prepare(QString::fromLatin1(sql)))
            throw StoreError(std::string(sql) + ": " + q.lastError().text().toStdString());
        it = m_statements.insert(sql, q);
    }
    QSqlQuery &q = *it;
    q.finish();
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw StoreError(std::string(what) + ": " + q.lastError().text().toStdString());
    return q;
}

namespace {

// The first row of an executed query read by `read`, or none; the query is done afterwards.
template<typename Read>
auto firstRow(QSqlQuery &q, Read read) -> std::optional<decltype(read(q))>
{
    if (!q.next())
        return std::nullopt;
    auto value = read(q);
    q.finish();
    return value;
}

qint64 firstLong(const QSqlQuery &q)
{
    return q.value(0).toLongLong();
}

UserRecord userFrom(const QSqlQuery &q)
{
    return UserRecord{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()};
}

// A null QString would be bound as SQL NULL.
QString notNull(const QString &s)
{
    return s.isNull() ? QStringLiteral("") : s;
}

} // namespace

std::optional<qint64> Store::createUser(const QString &username, const QString &passwordHash,
                                        const QString &nickname, qint64 now)
{
    return firstRow(run("INSERT INTO users (username, password_hash, nickname, created_at) VALUES (?, ?, ?, ?) "
                        "ON CONFLICT (username) DO NOTHING RETURNING id",
                        {notNull(username), notNull(passwordHash), notNull(nickname), now}, "create user"),
                    firstLong);
}

std::optional<UserRecord> Store::userByName(const QString &username)
{
    return firstRow(run("SELECT id, username, password_hash, nickname FROM users WHERE username = ?", {username},
                        "find user"),
                    userFrom);
}

std::optional<UserRecord> Store::userById(qint64 id)
{
    return firstRow(run("SELECT id, username, password_hash, nickname FROM users WHERE id = ?", {id}, "find user"),
                    userFrom);
}

void Store::addToken(const QString &tokenHash, qint64 userId, qint64 now, qint64 expiresAt)
{
    run("INSERT INTO tokens (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)",
        {tokenHash, userId, now, expiresAt}, "add token");
}

std::optional<qint64> Store::userForToken(const QString &tokenHash, qint64 now)
{
    return firstRow(run("SELECT user_id FROM tokens WHERE token_hash = ? AND expires_at > ?", {tokenHash, now},
                        "find token"),
                    firstLong);
}

void Store::removeToken(const QString &tokenHash)
{
    run("DELETE FROM tokens WHERE token_hash = ?", {tokenHash}, "remove token");
}

std::optional<qint64> Store::currentBank(const QString &profile)
{
    return firstRow(run("SELECT current_bank FROM profiles WHERE profile = ?", {profile}, "read current bank"),
                    firstLong);
}

void Store::setCurrentBank(const QString &profile, qint64 bankId, bool guest, qint64 now)
{
    run("INSERT INTO profiles (profile, current_bank, updated_at, is_guest) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (profile) DO UPDATE SET current_bank = excluded.current_bank, updated_at = excluded.updated_at",
        {profile, bankId, now, guest ? 1 : 0}, "set current bank");
}

FamiliarityMap Store::familiarity(const QString &profile, qint64 bankId)
{
    QSqlQuery &q = run("SELECT word_id, direction, score, attempts FROM familiarity WHERE profile = ? AND bank_id = ?",
                       {profile, bankId}, "read familiarity");
    FamiliarityMap map;
    while (q.next()) {
        const PracticeItem item{q.value(0).toLongLong(), PracticeDirection::fromWire(q.value(1).toString())};
        map.insert(item, Familiarity{q.value(2).toDouble(), q.value(3).toInt()});
    }
    q.finish();
    return map;
}

void Store::saveFamiliarity(const QString &profile, qint64 bankId, const PracticeItem &item,
                            const Familiarity &value, qint64 now)
{
    run("INSERT INTO familiarity (profile, bank_id, word_id, direction, score, attempts, updated_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (profile, bank_id, word_id, direction) DO UPDATE "
        "SET score = excluded.score, attempts = excluded.attempts, updated_at = excluded.updated_at",
        {profile, bankId, item.wordId, item.direction.wire(), value.score, value.attempts, now}, "save familiarity");
}

std::optional<StoredRound> Store::round(const QString &profile)
{
    return firstRow(run("SELECT state, updated_at FROM rounds WHERE profile = ?", {profile}, "read round"),
                    [](const QSqlQuery &q) {
                        return StoredRound{q.value(0).toString().toUtf8(), q.value(1).toLongLong()};
                    });
}

void Store::saveRound(const QString &profile, const QByteArray &state, qint64 now)
{
    run("INSERT INTO rounds (profile, state, updated_at) VALUES (?, ?, ?) "
        "ON CONFLICT (profile) DO UPDATE SET state = excluded.state, updated_at = excluded.updated_at",
        {profile, QString::fromUtf8(state), now}, "save round");
}

void Store::removeRound(const QString &profile)
{
    run("DELETE FROM rounds WHERE profile = ?", {profile}, "remove round");
}

void Store::removeProfile(const QString &profile)
{
    for (const char *sql : {"DELETE FROM familiarity WHERE profile = ?", "DELETE FROM rounds WHERE profile = ?",
                            "DELETE FROM profiles WHERE profile = ?"})
        run(sql, {profile}, "remove profile");
}

int Store::purgeGuests(qint64 before)
{
    QSqlQuery &q = run("SELECT profile FROM profiles WHERE is_guest = 1 AND updated_at < ?", {before},
                       "find old guests");
    QStringList stale;
    while (q.next())
        stale << q.value(0).toString();
    q.finish();
    for (const QString &p : stale)
        removeProfile(p);
    return stale.size();
}
