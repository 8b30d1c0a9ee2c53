#pragma once

#include "learning.h"

#include <QByteArray>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>

// A database statement that failed; what() names the statement and the driver's text.
class StoreError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct UserRecord {
    qint64 id = 0;
    QString username;
    QString passwordHash;
    QString nickname;
};

struct StoredRound {
    QByteArray state; // the round as JSON
    qint64 updatedAt = 0;
};

// Everything the server keeps, through QtSql: SQLite by default, PostgreSQL when given a
// connection string. Both use the same tables and the same statements (only the type of the
// users' id column differs in the DDL). The schema carries a version; opening a store brings an
// older schema up to date, one migration step at a time, each in its own transaction.
//
// A "profile" is whose practice data a row belongs to: "user:<id>" for an account, "guest:<uuid>"
// for the anonymous profile of one guest connection.
//
// Every operation runs on the thread that opened the store and throws StoreError on failure. A
// server opens one store per thread: one for its HTTP requests, one per StoreWorker.
class Store
{
public:
    enum class Driver { sqlite, postgres };

    // connection: "" (SQLite file quillo.sqlite3 in dataDir), "sqlite:<file>", a PostgreSQL URL
    // ("postgresql://user:password@host:port/database", host may be a socket folder given as
    // ?host=/path), or libpq keywords ("host=… port=… dbname=… user=…"). migrateTo: the schema
    // version to stop at (-1: the newest); tests use it to build an older database.
    static std::unique_ptr<Store> open(const QString &connection, const QString &dataDir, int migrateTo = -1);
    ~Store();

    static int latestSchemaVersion();
    int schemaVersion();
    void migrate(int upTo = -1);
    Driver driver() const { return m_driver; }

    // Accounts and tokens.
    std::optional<qint64> createUser(const QString &username, const QString &passwordHash,
                                     const QString &nickname, qint64 now); // none: name taken
    std::optional<UserRecord> userByName(const QString &username);
    std::optional<UserRecord> userById(qint64 id);
    void addToken(const QString &tokenHash, qint64 userId, qint64 now, qint64 expiresAt);
    // The user of a token that exists and has not expired at `now`.
    std::optional<qint64> userForToken(const QString &tokenHash, qint64 now);
    void removeToken(const QString &tokenHash);

    // Practice data of a profile.
    std::optional<qint64> currentBank(const QString &profile);
    void setCurrentBank(const QString &profile, qint64 bankId, bool guest, qint64 now);
    FamiliarityMap familiarity(const QString &profile, qint64 bankId);
    void saveFamiliarity(const QString &profile, qint64 bankId, const PracticeItem &item,
                         const Familiarity &value, qint64 now);
    std::optional<StoredRound> round(const QString &profile);
    void saveRound(const QString &profile, const QByteArray &state, qint64 now);
    void removeRound(const QString &profile);
    // Removes the profile and every row that belongs to it.
    void removeProfile(const QString &profile);
    // Removes guest profiles last used before `before` (left behind by a server that stopped).
    int purgeGuests(qint64 before);

    // An explicit transaction (without one, every statement commits on its own).
    void begin();
    void commit();
    void rollback();

    // SQLite: copies what the write-ahead log holds into the database file without waiting for
    // readers or writers (the only place that syncs the file to disk). No-op on PostgreSQL.
    void checkpoint();

private:
    Store(Driver driver, const QString &connectionName);
    // Runs the cached prepared statement `sql` with `values` bound in order; `what` names it in
    // the StoreError. The returned query is positioned before its first row.
    QSqlQuery &run(const char *sql, std::initializer_list<QVariant> values, const char *what);
    void execDdl(const QString &sql);

    Driver m_driver;
    QString m_connectionName;
    QSqlDatabase m_db;
    QHash<const char *, QSqlQuery> m_statements;
};
