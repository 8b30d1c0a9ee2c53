/*
 * Runs a throwaway nginx for tests. start() finds the binary and writes a config into the
 * QTemporaryDir prefix, using a port that was just probed free. It then launches nginx in the
 * foreground and polls until a TCP connect succeeds. stop() ends the process, accessLog() reads
 * the custom-format log from the same prefix, and the destructor calls stop.
 */
#include "nginx_server.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {

QString nginxBinary()
{
    QString path = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return path;
}

quint16 freePort()
{
    QTcpServer probe;
    // Port 0 lets the OS pick a free port. The probe closes when it goes out of scope, which
    // leaves the port for nginx.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

NginxServer::NginxServer(QString root)
    : m_root(QDir(root).absolutePath())
{
}

NginxServer::~NginxServer()
{
    stop();
}

bool NginxServer::available()
{
    return !nginxBinary().isEmpty();
}

QString NginxServer::start()
{
    const QString binary = nginxBinary();
    if (binary.isEmpty())
        return QStringLiteral("nginx is not installed");
    const QString p = m_prefix.path();
    QDir(p).mkpath(QStringLiteral("tmp"));
    QString lastError;
    // The port is free when probed but could be taken before nginx binds it: try a few.
    for (int tries = 0; tries < 5; ++tries) {
        m_port = freePort();
        // master_process off and daemon off keep nginx a single foreground child that m_process
        // can watch and terminate. The port changes on each try, so the config is rewritten every
        // time.
        const QString conf = QStringLiteral(
            "master_process off;\n"
            "daemon off;\n"
            "worker_processes 1;\n"
            "pid %1/nginx.pid;\n"
            "error_log %1/error.log;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "  log_format q '$uri|$http_range|$status|$body_bytes_sent';\n"
            "  access_log %1/access.log q;\n"
            "  client_body_temp_path %1/tmp/body;\n"
            "  proxy_temp_path %1/tmp/proxy;\n"
            "  fastcgi_temp_path %1/tmp/fastcgi;\n"
            "  uwsgi_temp_path %1/tmp/uwsgi;\n"
            "  scgi_temp_path %1/tmp/scgi;\n"
            "  default_type application/octet-stream;\n"
            "  sendfile on;\n"
            "  server {\n"
            "    listen 127.0.0.1:%2;\n"
            "    root %3;\n"
            "    location /norange/ { alias %3/; max_ranges 0; }\n"
            "  }\n"
            "}\n").arg(p).arg(m_port).arg(m_root);
        QFile f(p + QStringLiteral("/nginx.conf"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return f.errorString();
        f.write(conf.toUtf8());
        f.close();
        // Merged channels bring nginx's error output into readAll below, which becomes the failure
        // text.
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(binary, {QStringLiteral("-p"), p, QStringLiteral("-c"), p + QStringLiteral("/nginx.conf")});
        if (!m_process.waitForStarted(5000))
            return m_process.errorString();
        // At most 200 polls, each a connect of up to 100 ms plus a 20 ms sleep. A process that has
        // exited ends the polling early, and the next port is tried.
        for (int i = 0; i < 200; ++i) {
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, m_port);
            if (s.waitForConnected(100))
                return {};
            if (m_process.state() == QProcess::NotRunning)
                break;
            QThread::msleep(20);
        }
        lastError = QString::fromLocal8Bit(m_process.readAll());
        stop();
    }
    return QStringLiteral("nginx did not start: ") + lastError;
}

void NginxServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // kill follows only when nginx has not exited within 5 s of terminate.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QStringList NginxServer::accessLog() const
{
    QFile f(m_prefix.path() + QStringLiteral("/access.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Each non-empty line is one request, in the uri|range|status|bytes format. A log that cannot
    // be opened gives an empty list.
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
