/*
 * Serves the HTTP API and the practice WebSocket on one listening socket. handleRequest() leaves
 * WebSocket upgrades for /ws to Qt. For plain requests, route() dispatches by path and method to
 * the account, bank, version, download and model handlers, and store failures or other exceptions
 * become 503 or 500 JSON replies. Upgraded sockets arrive in acceptSockets(), which resolves the
 * learner's profile from the token, picks a StoreWorker by profile hash and hands both to a
 * PracticeConnection. The server owns that connection until it signals finished. Files go out
 * through serveFile(), which keeps paths inside their folder and answers byte ranges.
 */
#include "quillo_server.h"

#include "file_slice.h"
#include "learning.h"
#include "practice_connection.h"
#include "practice_session.h"

#include "protocol/wire_write.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>

namespace {

// Larger request bodies are refused with 413 before any handler reads them.
constexpr qint64 maxBodyBytes = 64 * 1024;

// A request path below a served folder: "/"-separated, no empty, "." or ".." segment and no
// backslash, so it can never leave the folder.
bool safeRelative(const QString &path)
{
    // NUL characters are refused as well. For example, "a/b.bin" passes, while "a//b", "./a",
    // "a/../b" and "a\b" all fail.
    if (path.isEmpty() || path.contains(QLatin1Char('\\')) || path.contains(QChar(0)))
        return false;
    for (const QString &seg : path.split(QLatin1Char('/')))
        if (seg.isEmpty() || seg == QLatin1String(".") || seg == QLatin1String(".."))
            return false;
    return true;
}

} // namespace

void writeReply(QHttpServerResponder &responder, const ApiReply &reply)
{
    // reply.status is cast straight to the HTTP status code.
    responder.write(QByteArray::fromStdString(reply.body.dump()),
                    {{"Content-Type", "application/json; charset=utf-8"}},
                    QHttpServerResponder::StatusCode(reply.status));
}

QuilloServer::QuilloServer(ServerConfig config, std::unique_ptr<Store> store, BankCatalog catalog,
                           std::function<qint64()> now, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_config(std::move(config))
    , m_store(std::move(store))
    , m_catalog(std::move(catalog))
    , m_now(now ? std::move(now) : [] { return QDateTime::currentMSecsSinceEpoch(); })
    , m_accounts(*m_store, m_now, [&] {
        // When fastPasswordHashing is set, Accounts gets a smaller HashCost; otherwise its default
        // options are used.
        Accounts::Options o;
        if (m_config.fastPasswordHashing)
            o.hashCost = credentials::HashCost{1, 8 * 1024};
        return o;
    }())
{
    // Folders are resolved before the workers and the checkpointer receive database and dataDir.
    m_config.resolveFolders();
    int workers = m_config.storeWorkers;
    // A non-positive storeWorkers setting gives four workers for PostgreSQL and one for any other
    // driver.
    if (workers <= 0)
        workers = m_store->driver() == Store::Driver::postgres ? 4 : 1;
    for (int i = 0; i < workers; ++i)
        m_workers.push_back(std::make_unique<StoreWorker>(m_config.database, m_config.dataDir));
    // The WAL checkpointer exists only for SQLite.
    if (m_store->driver() == Store::Driver::sqlite)
        m_checkpoints = std::make_unique<WalCheckpointer>(m_config.database, m_config.dataDir);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &QuilloServer::acceptSockets);
    // Guests of a server that stopped without saying goodbye.
    m_store->purgeGuests(m_now() - 24LL * 3600 * 1000);
}

QuilloServer::~QuilloServer()
{
    // Connections are deleted while the workers they post to still exist; only then are the
    // workers destroyed.
    for (PracticeConnection *c : std::as_const(m_connections))
        delete c;
    m_connections.clear();
    // Each worker finishes the jobs it holds before it goes.
    m_workers.clear();
}

quint16 QuilloServer::start()
{
    return listen(QHostAddress(m_config.address), m_config.port);
}

bool QuilloServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Qt hands a WebSocket upgrade to its WebSocket server only when this returns true without
    // having written anything; the socket then arrives through newWebSocketConnection.
    if (request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return request.url().path() == QLatin1String("/ws");
    QHttpServerResponder responder = makeResponder(request, socket);
    try {
        route(request, responder);
    } catch (const StoreError &e) {
        qWarning().noquote() << "[server] store failure:" << e.what();
        writeReply(responder, refusal(503, QStringLiteral("服务器暂时无法访问数据库，请稍后再试")));
    } catch (const std::exception &e) {
        qWarning().noquote() << "[server] request failed:" << e.what();
        writeReply(responder, refusal(500, QStringLiteral("服务器内部错误")));
    }
    // Returning true marks every non-upgrade request as handled, including one where route()
    // threw, because the catch blocks have already written a reply.
    return true;
}

void QuilloServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    writeReply(responder, refusal(404, QStringLiteral("没有这个地址")));
}

void QuilloServer::route(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    const QString path = request.url().path();
    const auto method = request.method();
    const bool get = method == QHttpServerRequest::Method::Get || method == QHttpServerRequest::Method::Head;
    const bool post = method == QHttpServerRequest::Method::Post;
    // The body limit is checked before dispatch, so it applies to every path and method.
    if (request.body().size() > maxBodyBytes) {
        writeReply(responder, refusal(413, QStringLiteral("请求体过大")));
        return;
    }
    const QString address = request.remoteAddress().toString();
    auto wrongMethod = [&] { writeReply(responder, refusal(405, QStringLiteral("不支持这个请求方法"))); };

    // Order matters. Exact paths come first, then /api/banks/<id>/activate. The kokoro prefix
    // comes before the general /api/models/ prefix, which would otherwise read "kokoro/..." as a
    // name containing a slash and refuse it.
    if (path == QLatin1String("/api/auth/login"))
        return post ? writeReply(responder, m_accounts.login(request.body(), address)) : wrongMethod();
    if (path == QLatin1String("/api/auth/register"))
        return post ? writeReply(responder, m_accounts.registerAccount(request.body())) : wrongMethod();
    if (path == QLatin1String("/api/auth/logout"))
        return post ? writeReply(responder, m_accounts.logout(request.value("Authorization"))) : wrongMethod();
    if (path == QLatin1String("/api/banks"))
        return get ? banks(request, responder) : wrongMethod();
    if (path.startsWith(QLatin1String("/api/banks/")) && path.endsWith(QLatin1String("/activate"))) {
        // 11 is the length of "/api/banks/" and 9 the length of "/activate", so
        // "/api/banks/2/activate" gives "2".
        const QString id = path.mid(11, path.size() - 11 - 9);
        return post ? activate(request, id, responder) : wrongMethod();
    }
    if (path == QLatin1String("/api/version"))
        return get ? version(responder) : wrongMethod();
    if (path == QLatin1String("/api/download/windows"))
        return get ? updateArchive(request, QString(), responder) : wrongMethod();
    if (path == QLatin1String("/api/download/windows.sig"))
        return get ? updateArchive(request, QStringLiteral(".sig"), responder) : wrongMethod();
    if (path == QLatin1String("/api/models/manifest"))
        return get ? manifest(m_config.modelsDir, false, responder) : wrongMethod();
    if (path == QLatin1String("/api/models/kokoro/manifest"))
        return get ? manifest(QDir(m_config.modelsDir).filePath(QStringLiteral("kokoro")), true, responder)
                   : wrongMethod();
    if (path.startsWith(QLatin1String("/api/models/kokoro/")))
        return get ? serveFile(request, QDir(m_config.modelsDir).filePath(QStringLiteral("kokoro")), path.mid(19),
                               responder)
                   : wrongMethod();
    if (path.startsWith(QLatin1String("/api/models/"))) {
        // 12 is the length of "/api/models/". Only files directly in the models folder are served
        // here, and a name with a slash gets 404 whatever the method.
        const QString name = path.mid(12);
        if (name.contains(QLatin1Char('/')))
            return writeReply(responder, refusal(404, QStringLiteral("没有这个模型文件")));
        return get ? serveFile(request, m_config.modelsDir, name, responder) : wrongMethod();
    }
    // A request to /ws without the upgrade header gets 426.
    if (path == QLatin1String("/ws"))
        return writeReply(responder, refusal(426, QStringLiteral("这个地址只接受 WebSocket 连接")));
    writeReply(responder, refusal(404, QStringLiteral("没有这个地址")));
}

std::optional<QString> QuilloServer::profileOf(const QHttpServerRequest &request, std::optional<ApiReply> &refused)
{
    // There are three outcomes. No Authorization header gives no profile and no refusal, meaning a
    // guest. An unreadable or unknown token sets refused to 401. A valid token gives "user:<id>".
    // Callers must check refused before treating an empty result as a guest.
    const QByteArray header = request.value("Authorization");
    if (header.isEmpty())
        return std::nullopt;
    const auto token = Accounts::bearerToken(header);
    const auto user = token ? m_accounts.userForToken(*token) : std::nullopt;
    if (!user) {
        refused = refusal(401, QStringLiteral("登录已过期或令牌无效，请重新登录"));
        return std::nullopt;
    }
    return QStringLiteral("user:%1").arg(*user);
}

void QuilloServer::banks(const QHttpServerRequest &request, QHttpServerResponder &responder)
{
    std::optional<ApiReply> refused;
    const auto profile = profileOf(request, refused);
    if (refused)
        return writeReply(responder, *refused);
    // A guest sees the default bank, and its mastery figures are computed from an empty
    // familiarity map.
    const qint64 current = profile ? m_store->currentBank(*profile).value_or(m_catalog.defaultBankId())
                                   : m_catalog.defaultBankId();
    ApiReply reply;
    reply.body["current_id"] = current;
    reply.body["banks"] = nlohmann::json::array();
    for (const QuestionBank &b : m_catalog.banks()) {
        const FamiliarityMap fam = profile ? m_store->familiarity(*profile, b.id) : FamiliarityMap{};
        reply.body["banks"].push_back(
            wirewrite::bankEntry(b.id, b.name, b.sourceFile, b.words.size(), learning::masteryOf(b, fam)));
    }
    writeReply(responder, reply);
}

void QuilloServer::activate(const QHttpServerRequest &request, const QString &id, QHttpServerResponder &responder)
{
    std::optional<ApiReply> refused;
    const auto profile = profileOf(request, refused);
    if (refused)
        return writeReply(responder, *refused);
    bool ok = false;
    const qint64 bankId = id.toLongLong(&ok);
    // The bank id is checked before the guest test, so a guest naming an unknown bank gets 404
    // rather than 401.
    if (!ok || !m_catalog.bank(bankId))
        return writeReply(responder, refusal(404, QStringLiteral("没有这个题库")));
    if (!profile)
        return writeReply(responder, refusal(401, QStringLiteral("游客不能切换题库，请先登录")));
    m_store->setCurrentBank(*profile, bankId, false, m_now());
    ApiReply reply;
    reply.body["current_id"] = bankId;
    writeReply(responder, reply);
}

void QuilloServer::version(QHttpServerResponder &responder)
{
    // version.json is returned unchanged, but only when it is an object with a string "version". A
    // missing file answers 404 and a malformed one 500.
    QFile f(QDir(m_config.releaseDir).filePath(QStringLiteral("version.json")));
    if (!f.open(QIODevice::ReadOnly))
        return writeReply(responder, refusal(404, QStringLiteral("没有可用的版本信息")));
    const QByteArray bytes = f.readAll();
    auto record = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    if (!record.is_object() || !record.contains("version") || !record["version"].is_string()) {
        qWarning().noquote() << "[server] version.json is not an object with a string \"version\"";
        return writeReply(responder, refusal(500, QStringLiteral("版本信息格式错误")));
    }
    ApiReply reply;
    reply.body = std::move(record);
    writeReply(responder, reply);
}

void QuilloServer::updateArchive(const QHttpServerRequest &request, const QString &suffix, QHttpServerResponder &responder)
{
    QFile f(QDir(m_config.releaseDir).filePath(QStringLiteral("version.json")));
    QString name;
    if (f.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = f.readAll();
        const auto record = nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (record.is_object() && record.contains("windows_filename") && record["windows_filename"].is_string())
            name = QString::fromStdString(record["windows_filename"].get<std::string>());
    }
    // A missing file, a missing or non-string windows_filename, or a name containing any slash all
    // answer 404. The suffix is added only after the check, so ".sig" serves the file of that name
    // next to the archive.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || !safeRelative(name))
        return writeReply(responder, refusal(404, QStringLiteral("没有可下载的更新包")));
    serveFile(request, m_config.releaseDir, name + suffix, responder);
}

void QuilloServer::manifest(const QString &root, bool recursive, QHttpServerResponder &responder)
{
    nlohmann::json files = nlohmann::json::array();
    const QDir dir(root);
    // Lists regular files with their sizes, sorted by relative path. Paths starting with '.' and
    // paths that safeRelative refuses are left out. A missing folder or an empty list answers 404.
    if (dir.exists()) {
        QDirIterator it(root, QDir::Files | QDir::NoDotAndDotDot,
                        recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
        QStringList names;
        while (it.hasNext()) {
            it.next();
            const QString rel = dir.relativeFilePath(it.filePath());
            if (!rel.startsWith(QLatin1Char('.')) && safeRelative(rel))
                names << rel;
        }
        names.sort();
        for (const QString &n : names)
            files.push_back({{"name", n.toStdString()}, {"size", QFileInfo(dir.filePath(n)).size()}});
    }
    if (files.empty())
        return writeReply(responder, refusal(404, QStringLiteral("这里没有模型文件")));
    ApiReply reply;
    reply.body["files"] = std::move(files);
    writeReply(responder, reply);
}

void QuilloServer::serveFile(const QHttpServerRequest &request, const QString &root, const QString &relative,
                             QHttpServerResponder &responder)
{
    // The path is percent-decoded before it is checked, so an encoded "%2E%2E" segment is seen as
    // ".." and refused.
    const QString rel = QUrl::fromPercentEncoding(relative.toUtf8());
    if (!safeRelative(rel))
        return writeReply(responder, refusal(404, QStringLiteral("没有这个文件")));
    // Symbolic links are resolved on both sides. The target must exist, be a regular file and lie
    // strictly below the root, so a link pointing out of the folder, or the root itself, is
    // refused.
    const QString rootPath = QFileInfo(root).canonicalFilePath();
    const QFileInfo info(QDir(root).filePath(rel));
    const QString canonical = info.canonicalFilePath();
    if (rootPath.isEmpty() || canonical.isEmpty() || !info.isFile()
        || !canonical.startsWith(rootPath + QLatin1Char('/')))
        return writeReply(responder, refusal(404, QStringLiteral("没有这个文件")));
    const qint64 size = info.size();
    const RangeRequest range = parseRange(request.value("Range"), size);
    if (range.unsatisfiable) {
        responder.write(QByteArray(),
                        {{"Content-Type", "application/json; charset=utf-8"},
                         {"Content-Range", "bytes */" + QByteArray::number(size)}},
                        QHttpServerResponder::StatusCode::RequestRangeNotSatisfiable);
        return;
    }
    const qint64 first = range.present ? range.range.first : 0;
    // first and last are inclusive, so first 0 and last 99 give 100 bytes. With no range, the
    // whole file is sent.
    const qint64 length = range.present ? range.range.last - range.range.first + 1 : size;
    // The slice is deleted here only when it fails to open; otherwise it is handed to
    // responder.write.
    auto *slice = new FileSlice(canonical, first, length);
    if (!slice->open(QIODevice::ReadOnly)) {
        delete slice;
        return writeReply(responder, refusal(500, QStringLiteral("文件无法读取")));
    }
    if (range.present) {
        const QByteArray contentRange = "bytes " + QByteArray::number(range.range.first) + '-'
            + QByteArray::number(range.range.last) + '/' + QByteArray::number(size);
        responder.write(slice,
                        {{"Content-Type", "application/octet-stream"},
                         {"Accept-Ranges", "bytes"},
                         {"Content-Range", contentRange}},
                        QHttpServerResponder::StatusCode::PartialContent);
    } else {
        responder.write(slice, {{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}},
                        QHttpServerResponder::StatusCode::Ok);
    }
}

void QuilloServer::acceptSockets()
{
    // Drains every pending socket. A path other than /ws is closed with a policy-violation code.
    // An empty token makes a new guest profile from a random UUID, and a known token makes a user
    // profile. An unknown token or a store failure leaves the opener empty; the connection is
    // still created and then refused at once, so the client hears the reason over the socket.
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        if (!socket)
            continue;
        const QUrl url = socket->requestUrl();
        if (url.path() != QLatin1String("/ws")) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown path"));
            socket.release()->deleteLater();
            continue;
        }
        const QUrlQuery query(url);
        const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        QString profile;
        QString refusedWhy;
        try {
            if (token.isEmpty())
                profile = QStringLiteral("guest:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
            else if (const auto user = m_accounts.userForToken(token))
                profile = QStringLiteral("user:%1").arg(*user);
            else
                refusedWhy = QStringLiteral("登录已过期或令牌无效，请重新登录");
        } catch (const StoreError &e) {
            qWarning().noquote() << "[server] store failure:" << e.what();
            refusedWhy = QStringLiteral("服务器暂时无法访问数据库，请稍后再试");
        }
        PracticeConnection::SessionOpener opener;
        if (refusedWhy.isEmpty()) {
            // The opener runs later on the chosen worker's thread and builds the session there
            // with that worker's Store. It copies the profile, the restore window in milliseconds
            // and the guest flag.
            opener = [catalog = &m_catalog, restoreMs = qint64(m_config.restoreWindowSeconds) * 1000, profile,
                      guest = token.isEmpty()](Store &store, qint64 now) {
                return std::make_unique<PracticeSession>(PracticeSession::Context{catalog, &store, restoreMs}, profile,
                                                         guest, now);
            };
        }
        // One learner always goes to the same worker, so a reconnection reads what the previous
        // connection wrote.
        StoreWorker &worker = *m_workers[qHash(profile) % m_workers.size()];
        auto *connection = new PracticeConnection(worker, std::move(socket), std::move(opener), m_now,
                                                  m_config.idleTimeoutSeconds);
        m_connections.append(connection);
        // The connection stays in m_connections, which the destructor deletes, until it signals
        // finished. It is then scheduled with deleteLater rather than deleted inside its own
        // signal.
        connect(connection, &PracticeConnection::finished, this, [this, connection] {
            m_connections.removeOne(connection);
            connection->deleteLater();
        });
        if (!refusedWhy.isEmpty())
            connection->refuse(refusedWhy);
    }
}
