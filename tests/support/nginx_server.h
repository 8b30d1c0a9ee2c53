#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real nginx on 127.0.0.1 serving `root` as static files, started from a generated config in a
// private temporary folder (pid, logs and temp paths inside it; a single process, no daemon), on a
// free port. Under /norange/ the same files are served with byte ranges switched off, so a Range
// request gets a plain 200. The access log has one line per request: uri|range|status|bytes sent.
class NginxServer
{
public:
    explicit NginxServer(QString root);
    ~NginxServer();

    // Empty on success, else why it could not start.
    QString start();
    void stop();

    quint16 port() const { return m_port; }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QStringList accessLog() const;

    static bool available();

private:
    QString m_root;
    QTemporaryDir m_prefix;
    QProcess m_process;
    quint16 m_port = 0;
};
