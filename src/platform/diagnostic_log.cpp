/*
 * Routes every Qt message through one handler that masks credentials, stamps the line with an ISO
 * time and a one-letter level, and writes it to stderr and to an append-only file. install() sets
 * the cap, opens the file in the chosen or default folder, then installs the handler. handler()
 * and filePath() share one static LogState under its mutex, so lines from several threads never
 * interleave. Rotation keeps at most two files: the current one and a single ".1" predecessor.
 */
#include "platform/diagnostic_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdio>

namespace {

// Shared by install(), handler() and filePath(). When the file is closed the handler writes to
// stderr only.
struct LogState {
    QMutex mutex;
    QFile file;
    qint64 maxBytes = 1024 * 1024;
};

// Built on first use; the language makes this static's initialisation thread-safe.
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
    // Reached only for a value outside the enum.
    return "?";
}

// Called after each write with the mutex held, so the file passes maxBytes by less than one line
// before it moves. Example: with a cap of 1 048 576 and a file at 1 048 500 bytes, a 100-byte line
// makes 1 048 600, so it rotates.
void rotateIfFull(LogState &s)
{
    if (!s.file.isOpen() || s.file.size() < s.maxBytes)
        return;
    const QString path = s.file.fileName();
    s.file.close();
    // The old ".1" goes first because QFile::rename does not overwrite an existing file.
    QFile::remove(path + QStringLiteral(".1"));
    QFile::rename(path, path + QStringLiteral(".1"));
    s.file.setFileName(path);
    // If this reopen fails, the file stays closed and later lines reach stderr only.
    s.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Redacting and formatting before the lock keeps the regular-expression work out of other
    // threads' way.
    const QString text = diagnosticlog::redact(message);
    const QByteArray line = QStringLiteral("%1 %2 %3\n")
                                .arg(QDateTime::currentDateTime().toString(Qt::ISODateWithMs),
                                     QLatin1String(levelName(type)), text)
                                .toUtf8();
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    // Flushed per line so nothing waits in the buffer if the process ends without unwinding.
    std::fflush(stderr);
    if (s.file.isOpen()) {
        s.file.write(line);
        s.file.flush();
        rotateIfFull(s);
    }
}

} // namespace

namespace diagnosticlog {

// May be called again: the open file is closed and reopened in the new folder under the new cap.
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
            // A failed open clears the name, and filePath() then returns "".
            if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
                s.file.setFileName(QString());
            else
                rotateIfFull(s);
        }
    }
    // Installed even without a file, so stderr still gets redacted lines.
    qInstallMessageHandler(handler);
}

QString filePath()
{
    LogState &s = state();
    QMutexLocker lock(&s.mutex);
    return s.file.isOpen() ? s.file.fileName() : QString();
}

namespace {

// A query or fragment member whose name, split at "_", "-" and ".", has a word that names a
// credential: "token", "auth_token", "access_token", "api-key", "client_secret"… but not
// "mytoken" or "tokens".
bool credentialName(const QString &name)
{
    static const QStringList words{QStringLiteral("token"),      QStringLiteral("secret"),
                                   QStringLiteral("password"),   QStringLiteral("passwd"),
                                   QStringLiteral("pwd"),        QStringLiteral("pass"),
                                   QStringLiteral("key"),        QStringLiteral("apikey"),
                                   QStringLiteral("auth"),       QStringLiteral("authorization"),
                                   QStringLiteral("sig"),        QStringLiteral("signature"),
                                   QStringLiteral("credential"), QStringLiteral("credentials"),
                                   QStringLiteral("session"),    QStringLiteral("sessionid"),
                                   QStringLiteral("jwt"),        QStringLiteral("bearer")};
    static const QRegularExpression separators(QStringLiteral("[_.\\-]"));
    // Lowercased and split, so "Auth_Token" yields "auth" and "token", while "mytoken" stays one
    // word that is not in the list.
    for (const QString &word : name.toLower().split(separators, Qt::SkipEmptyParts))
        if (words.contains(word))
            return true;
    return false;
}

} // namespace

QString redact(const QString &line)
{
    // The user information of a URL, user name included.
    static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.\\-]*://)[^/?#@\\s\"'<>]+@"));
    // The fragment of a URL, whole: it may carry a credential under any form. URL text is
    // printable ASCII; what follows it (a closing bracket of the message…) stays.
    static const QRegularExpression fragment(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.\\-]*://(?:(?![\"'<>#])[!-~])*#)(?:(?![\"'<>])[!-~])+"));
    // name=value after the start, a space, a quote, "?", "&", ";" or "#".
    static const QRegularExpression member(
        QStringLiteral("(^|[?&;#\\s\"'])([A-Za-z0-9_.\\-]+)=((?:(?![&;#\"'])[!-~])*)"));
    static const QRegularExpression bearer(QStringLiteral("(Bearer\\s+)[^\\s\"']+"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString out = line;
    out.replace(userInfo, QStringLiteral("\\1***@"));
    out.replace(fragment, QStringLiteral("\\1***"));
    QString masked;
    qsizetype done = 0;
    QRegularExpressionMatchIterator it = member.globalMatch(out);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Empty values such as "token=" are left as they are; nothing is rewritten for them.
        if (!credentialName(m.captured(2)) || m.capturedLength(3) == 0)
            continue;
        // Copies the untouched text since the previous masked value, so names and separators stay.
        masked += QStringView(out).mid(done, m.capturedStart(3) - done);
        masked += QStringLiteral("***");
        done = m.capturedEnd(3);
    }
    masked += QStringView(out).mid(done);
    // Case-insensitive, so "bearer xyz" becomes "bearer ***" as well.
    masked.replace(bearer, QStringLiteral("\\1***"));
    return masked;
}

} // namespace diagnosticlog
