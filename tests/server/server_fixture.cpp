/*
 * Wraps an in-process practice server for tests. The constructor prepares models and release
 * folders in a private temporary data folder. start() builds a ServerConfig from that folder, the
 * chosen database and the remembered port, opens a Store and creates the server with a clock that
 * reads the public now member. stop() simply destroys it. request() makes one blocking HTTP call
 * against httpBase() and copies status, body and headers into an Answer.
 */
#include "server_fixture.h"

#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

ServerFixture::ServerFixture(QString database)
    : m_database(std::move(database))
{
    QDir(m_dir.path()).mkpath(QStringLiteral("models"));
    QDir(m_dir.path()).mkpath(QStringLiteral("release"));
}

ServerFixture::~ServerFixture()
{
    stop();
}

QString ServerFixture::modelsDir() const
{
    return m_dir.filePath(QStringLiteral("models"));
}

QString ServerFixture::releaseDir() const
{
    return m_dir.filePath(QStringLiteral("release"));
}

bool ServerFixture::start()
{
    // Any previous server is destroyed first, so its port and store are released before the new
    // one opens them.
    stop();
    ServerConfig config;
    // m_port is 0 before the first start. Afterwards it holds the port the server reported, so a
    // restart asks for the same address and clients can reconnect to it.
    config.port = m_port;
    config.dataDir = m_dir.path();
    config.database = m_database;
    config.resolveFolders();
    m_server = std::make_unique<QuilloServer>(config, Store::open(config.database, config.dataDir),
                                              BankCatalog::bundled(), [this] { return now; });
    m_port = m_server->start();
    // The server's start() result of 0 is treated as failure.
    return m_port != 0;
}

void ServerFixture::stop()
{
    m_server.reset();
}

QByteArray ServerFixture::Answer::header(const QByteArray &name) const
{
    // Header names are compared case-insensitively. The first match wins, and an empty array comes
    // back when there is none.
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

ServerFixture::Answer ServerFixture::request(const QByteArray &method, const QString &path, const QByteArray &body,
                                             const QList<QPair<QByteArray, QByteArray>> &headers)
{
    QNetworkAccessManager nam;
    QNetworkRequest req(QUrl(httpBase() + path));
    for (const auto &h : headers)
        req.setRawHeader(h.first, h.second);
    // A body without an explicit Content-Type is sent as JSON, which is what the server's
    // endpoints parse.
    if (!body.isEmpty() && !req.hasRawHeader("Content-Type"))
        req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = nam.sendCustomRequest(req, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Waits at most 30 s. If the reply has not finished by then, the status attribute is likely
    // missing, so status reads 0.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    Answer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = reply->readAll();
    a.headers = reply->rawHeaderPairs();
    reply->deleteLater();
    return a;
}
