/*
 * Drives a node WebSocket peer as a child process that speaks one JSON object per line: commands
 * go to its stdin, events come from its stdout. start() launches the script, then waits for a
 * "listening" event and takes the port from it. Every events() call first drains stdout into
 * m_events, so events pile up and are never consumed. command() and waitForEvents() build on that
 * by polling for event counts.
 */
#include "node_peer.h"

#include "test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>

NodePeer::NodePeer() = default;

NodePeer::~NodePeer()
{
    // stdin is closed first so that the script can exit on its own; kill() is used only if it has
    // not finished within 3 s.
    if (m_node.state() != QProcess::NotRunning) {
        m_node.closeWriteChannel();
        if (!m_node.waitForFinished(3000)) {
            m_node.kill();
            m_node.waitForFinished(3000);
        }
    }
}

bool NodePeer::start()
{
    const QString script = QDir(testsupport::sourceDir()).filePath(QStringLiteral("tests/services/ws_peer.js"));
    const QString modules = QDir(testsupport::depsDir()).filePath(QStringLiteral("node/node_modules"));
    // The ws module is checked before node is launched, so a missing install gets a clear reason
    // instead of a start timeout.
    if (!QFileInfo::exists(modules + QStringLiteral("/ws"))) {
        m_why = QStringLiteral("npm ws is not installed in ") + modules + QStringLiteral(" (run tools/setup.sh)");
        return false;
    }
    // stderr goes to the test's own stderr, which keeps stdout for JSON lines only.
    m_node.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_node.start(QStringLiteral("node"), {script, modules});
    if (!m_node.waitForStarted(10000)) {
        m_why = QStringLiteral("node did not start: ") + m_node.errorString();
        return false;
    }
    if (!waitForEvents(QStringLiteral("listening"), 1, 15000)) {
        m_why = QStringLiteral("the ws peer did not report its port");
        return false;
    }
    m_port = events(QStringLiteral("listening")).first().value(QStringLiteral("port")).toInt();
    return m_port > 0;
}

QString NodePeer::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1/ws").arg(m_port);
}

bool NodePeer::command(const QJsonObject &cmd)
{
    // The acknowledgements are counted before writing, so an earlier "ok" cannot satisfy this
    // wait.
    const int acks = events(QStringLiteral("ok")).size();
    m_node.write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
    return waitForEvents(QStringLiteral("ok"), acks + 1);
}

QList<QJsonObject> NodePeer::events(const QString &kind)
{
    readLines();
    if (kind.isEmpty())
        return m_events;
    QList<QJsonObject> out;
    for (const QJsonObject &e : m_events)
        if (e.value(QStringLiteral("ev")).toString() == kind)
            out << e;
    return out;
}

bool NodePeer::waitForEvents(const QString &kind, int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (events(kind).size() < count) {
        if (deadline.hasExpired() || m_node.state() == QProcess::NotRunning)
            return false;
        // Pumps this process's event loop too, so the Qt side under test keeps running while the
        // test waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        m_node.waitForReadyRead(20);
    }
    return true;
}

void NodePeer::readLines()
{
    m_buffer += m_node.readAllStandardOutput();
    qsizetype nl;
    // An incomplete final line stays in m_buffer until its newline arrives.
    while ((nl = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(nl);
        m_buffer.remove(0, nl + 1);
        // A line that is not a JSON object is stored as an empty object.
        m_events << QJsonDocument::fromJson(line).object();
    }
}
