#pragma once

#include "accounts.h"
#include "question_bank.h"
#include "server_config.h"
#include "store.h"
#include "store_worker.h"
#include "wal_checkpointer.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>

#include <functional>
#include <memory>
#include <vector>

class PracticeConnection;

// The practice backend on one port: the account, bank, version, update and model requests over
// HTTP, and the practice WebSocket at "/ws".
class QuilloServer : public QAbstractHttpServer
{
    Q_OBJECT
public:
    // store: the connection for HTTP requests; the practice sockets use StoreWorkers with
    // connections of their own to config.database. now: milliseconds since the epoch (tests move
    // it); null means the system clock. Throws StoreError when a worker cannot open the database.
    QuilloServer(ServerConfig config, std::unique_ptr<Store> store, BankCatalog catalog,
                 std::function<qint64()> now = {}, QObject *parent = nullptr);
    ~QuilloServer() override;

    // Listens on the configured address and port; 0 when that failed, else the port.
    quint16 start();
    const ServerConfig &config() const { return m_config; }
    Store &store() { return *m_store; }
    int storeWorkerCount() const { return int(m_workers.size()); }
    int connectionCount() const { return m_connections.size(); }

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void route(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void banks(const QHttpServerRequest &request, QHttpServerResponder &responder);
    void activate(const QHttpServerRequest &request, const QString &id, QHttpServerResponder &responder);
    void version(QHttpServerResponder &responder);
    void serveFile(const QHttpServerRequest &request, const QString &root, const QString &relative,
                   QHttpServerResponder &responder);
    void manifest(const QString &root, bool recursive, QHttpServerResponder &responder);
    // The archive the version record names, or (suffix ".sig") its detached signature beside it.
    void updateArchive(const QHttpServerRequest &request, const QString &suffix, QHttpServerResponder &responder);
    void acceptSockets();
    // "user:<id>" for a valid bearer token of the request, none for a guest; a refusal when a
    // token was given but is not valid.
    std::optional<QString> profileOf(const QHttpServerRequest &request, std::optional<ApiReply> &refused);

    ServerConfig m_config;
    std::unique_ptr<Store> m_store;
    BankCatalog m_catalog;
    std::function<qint64()> m_now;
    Accounts m_accounts;
    std::vector<std::unique_ptr<StoreWorker>> m_workers;
    std::unique_ptr<WalCheckpointer> m_checkpoints;
    QList<PracticeConnection *> m_connections;
};

// Writes an ApiReply as JSON.
void writeReply(QHttpServerResponder &responder, const ApiReply &reply);
