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
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    QObject::connect(&m_flushTimer, &QTimer::timeout, [this] { flush(); });
}

void Store::joinGroup()
{
    if (!m_grouping || m_groupOpen)
        return;
    if (!m_db.transaction())
        throw StoreError("cannot begin a transaction: " + m_db.lastError().text().toStdString());
    m_groupOpen = true;
    m_flushTimer.start();
}

void Store::afterCommit(std::function<void()> work)
{
    if (m_groupOpen)
        m_afterCommit.append(std::move(work));
    else
        work();
}

void Store::flush()
{
    m_flushTimer.stop();
    if (m_groupOpen) {
        m_groupOpen = false;
        if (!m_db.commit()) {
            qWarning().noquote() << "[server] group commit failed:" << m_db.lastError().text();
            m_db.rollback();
        }
    }
    const auto work = std::exchange(m_afterCommit, {});
    for (const auto &w : work)
        w();
}

Store::~Store()
{
    try {
        flush();
    } catch (...) {
    }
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
        store->execDdl(QStringLiteral("PRAGMA foreign_keys=ON"));
        // One server process owns its SQLite file (several processes share PostgreSQL instead):
        // holding the lock saves two file-lock calls per transaction.
        store->execDdl(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"));
    }
    store->migrate(migrateTo);
    return store;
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

QSqlQuery &Store::prepared(const char *sql)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery q(m_db);
        if (!q.prepare(QString::fromLatin1(sql)))
            throw StoreError(std::string(sql) + ": " + q.lastError().text().toStdString());
        it = m_statements.insert(sql, q);
    }
    it->finish();
    return *it;
}

void Store::exec(QSqlQuery &q, const char *what)
{
    if (!q.exec())
        throw StoreError(std::string(what) + ": " + q.lastError().text().toStdString());
}

std::optional<qint64> Store::createUser(const QString &username, const QString &passwordHash,
                                        const QString &nickname, qint64 now)
{
    QSqlQuery &q = prepared("INSERT INTO users (username, password_hash, nickname, created_at) VALUES (?, ?, ?, ?) "
                            "ON CONFLICT (username) DO NOTHING RETURNING id");
    // A null QString would be bound as SQL NULL.
    q.addBindValue(username.isNull() ? QStringLiteral("") : username);
    q.addBindValue(passwordHash.isNull() ? QStringLiteral("") : passwordHash);
    q.addBindValue(nickname.isNull() ? QStringLiteral("") : nickname);
    q.addBindValue(now);
    exec(q, "create user");
    if (!q.next())
        return std::nullopt;
    const qint64 id = q.value(0).toLongLong();
    q.finish();
    return id;
}

namespace {
UserRecord userFrom(const QSqlQuery &q)
{
    return UserRecord{q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(), q.value(3).toString()};
}
} // namespace

std::optional<UserRecord> Store::userByName(const QString &username)
{
    QSqlQuery &q = prepared("SELECT id, username, password_hash, nickname FROM users WHERE username = ?");
    q.addBindValue(username);
    exec(q, "find user");
    if (!q.next())
        return std::nullopt;
    UserRecord u = userFrom(q);
    q.finish();
    return u;
}

std::optional<UserRecord> Store::userById(qint64 id)
{
    QSqlQuery &q = prepared("SELECT id, username, password_hash, nickname FROM users WHERE id = ?");
    q.addBindValue(id);
    exec(q, "find user");
    if (!q.next())
        return std::nullopt;
    UserRecord u = userFrom(q);
    q.finish();
    return u;
}

void Store::addToken(const QString &tokenHash, qint64 userId, qint64 now, qint64 expiresAt)
{
    QSqlQuery &q = prepared("INSERT INTO tokens (token_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)");
    q.addBindValue(tokenHash);
    q.addBindValue(userId);
    q.addBindValue(now);
    q.addBindValue(expiresAt);
    exec(q, "add token");
}

std::optional<qint64> Store::userForToken(const QString &tokenHash, qint64 now)
{
    QSqlQuery &q = prepared("SELECT user_id FROM tokens WHERE token_hash = ? AND expires_at > ?");
    q.addBindValue(tokenHash);
    q.addBindValue(now);
    exec(q, "find token");
    if (!q.next())
        return std::nullopt;
    const qint64 id = q.value(0).toLongLong();
    q.finish();
    return id;
}

void Store::removeToken(const QString &tokenHash)
{
    QSqlQuery &q = prepared("DELETE FROM tokens WHERE token_hash = ?");
    q.addBindValue(tokenHash);
    exec(q, "remove token");
}

std::optional<qint64> Store::currentBank(const QString &profile)
{
    QSqlQuery &q = prepared("SELECT current_bank FROM profiles WHERE profile = ?");
    q.addBindValue(profile);
    exec(q, "read current bank");
    if (!q.next())
        return std::nullopt;
    const qint64 id = q.value(0).toLongLong();
    q.finish();
    return id;
}

void Store::setCurrentBank(const QString &profile, qint64 bankId, bool guest, qint64 now)
{
    joinGroup();
    QSqlQuery &q = prepared("INSERT INTO profiles (profile, current_bank, updated_at, is_guest) VALUES (?, ?, ?, ?) "
                            "ON CONFLICT (profile) DO UPDATE SET current_bank = excluded.current_bank, "
                            "updated_at = excluded.updated_at");
    q.addBindValue(profile);
    q.addBindValue(bankId);
    q.addBindValue(now);
    q.addBindValue(guest ? 1 : 0);
    exec(q, "set current bank");
}

FamiliarityMap Store::familiarity(const QString &profile, qint64 bankId)
{
    QSqlQuery &q = prepared("SELECT word_id, direction, score, attempts FROM familiarity WHERE profile = ? AND bank_id = ?");
    q.addBindValue(profile);
    q.addBindValue(bankId);
    exec(q, "read familiarity");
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
    joinGroup();
    QSqlQuery &q = prepared("INSERT INTO familiarity (profile, bank_id, word_id, direction, score, attempts, updated_at) "
                            "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT (profile, bank_id, word_id, direction) DO UPDATE "
                            "SET score = excluded.score, attempts = excluded.attempts, updated_at = excluded.updated_at");
    q.addBindValue(profile);
    q.addBindValue(bankId);
    q.addBindValue(item.wordId);
    q.addBindValue(item.direction.wire());
    q.addBindValue(value.score);
    q.addBindValue(value.attempts);
    q.addBindValue(now);
    exec(q, "save familiarity");
}

std::optional<StoredRound> Store::round(const QString &profile)
{
    QSqlQuery &q = prepared("SELECT state, updated_at FROM rounds WHERE profile = ?");
    q.addBindValue(profile);
    exec(q, "read round");
    if (!q.next())
        return std::nullopt;
    StoredRound r{q.value(0).toString().toUtf8(), q.value(1).toLongLong()};
    q.finish();
    return r;
}

void Store::saveRound(const QString &profile, const QByteArray &state, qint64 now)
{
    joinGroup();
    QSqlQuery &q = prepared("INSERT INTO rounds (profile, state, updated_at) VALUES (?, ?, ?) "
                            "ON CONFLICT (profile) DO UPDATE SET state = excluded.state, updated_at = excluded.updated_at");
    q.addBindValue(profile);
    q.addBindValue(QString::fromUtf8(state));
    q.addBindValue(now);
    exec(q, "save round");
}

void Store::removeRound(const QString &profile)
{
    joinGroup();
    QSqlQuery &q = prepared("DELETE FROM rounds WHERE profile = ?");
    q.addBindValue(profile);
    exec(q, "remove round");
}

void Store::removeProfile(const QString &profile)
{
    joinGroup();
    for (const char *sql : {"DELETE FROM familiarity WHERE profile = ?", "DELETE FROM rounds WHERE profile = ?",
                            "DELETE FROM profiles WHERE profile = ?"}) {
        QSqlQuery &q = prepared(sql);
        q.addBindValue(profile);
        exec(q, "remove profile");
    }
}

int Store::purgeGuests(qint64 before)
{
    QSqlQuery &q = prepared("SELECT profile FROM profiles WHERE is_guest = 1 AND updated_at < ?");
    q.addBindValue(before);
    exec(q, "find old guests");
    QStringList stale;
    while (q.next())
        stale << q.value(0).toString();
    q.finish();
    for (const QString &p : stale)
        removeProfile(p);
    return stale.size();
}
