#include "platform/diagnostic_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdio>

namespace {

struct LogState {
    QMutex mutex;
    QFile file;
    qint64 maxBytes = 1024 * 1024;
};

LogState &state()
{
    static LogState s;
    return s;
}

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "D";
    case QtInfoMsg: return "I";
    case QtWarningMsg: return "W";
    case QtCriticalMsg: return "E";
    case QtFatalMsg: return "F";
    }
    return "?";
}

void rotateIfFull(LogState &s)
{
    if (!s.file.isOpen() || s.file.size() < s.maxBytes)
        return;
    const QString path = s.file.fileName();
    s.file.close();
    QFile::remove(path + QStringLiteral(".1"));
    QFile::rename(path, path + QStringLiteral(".1"));
    s.file.setFileName(path);
    s.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    const QString text = diagnosticlog::redact(message);
    const QByteArray line = QStringLiteral("%1 %2 %3\n")
                                .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs),
                                     QLatin1String(levelName(type)), text)
                                .toUtf8();
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    if (s.file.isOpen()) {
        s.file.write(line);
        s.file.flush();
        rotateIfFull(s);
    }
}

} // namespace

namespace diagnosticlog {

void install(const QString &directory, qint64 maxBytes)
{
    LogState &s = state();
    {
        QMutexLocker lock(&s.mutex);
        s.maxBytes = maxBytes;
        const QString dir = directory.isEmpty()
            ? QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
            : directory;
        if (s.file.isOpen())
            s.file.close();
        if (QDir().mkpath(dir)) {
            s.file.setFileName(QDir(dir).filePath(QStringLiteral("quillo.log")));
            if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
                s.file.setFileName(QString());
            else
                rotateIfFull(s);
        }
    }
    qInstallMessageHandler(handler);
}

QString filePath()
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.file.isOpen() ? s.file.fileName() : QString();
}

QString redact(const QString &line)
{
    static const QRegularExpression tokenQuery(QStringLiteral("((?:^|[?&\\s\"'])(?:token|access_token)=)[^&\\s\"']*"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral("(Bearer\\s+)[^\\s\"']+"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString out = line;
    out.replace(tokenQuery, QStringLiteral("\\1***"));
    out.replace(bearer, QStringLiteral("\\1***"));
    return out;
}

} // namespace diagnosticlog
