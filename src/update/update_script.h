#pragma once

#include <QByteArray>
#include <QString>

// The texts that apply an update after the application has quit: the PowerShell script and its
// launcher on Windows, a POSIX shell script elsewhere. Pure functions of their paths.
namespace updatescript {

// The paths one installation works with.
struct Paths {
    QString log;        // transcript of the script's run
    QString result;     // one line with the outcome, appended
    QString exe;        // the executable to start again
    QString staging;    // the unpacked archive
    QString appDir;     // the installation folder the staging folder is copied over
    qint64 pid = 0;     // the process to wait for
};

// x as a PowerShell single-quoted literal: every "'" doubled.
QString powershellQuote(const QString &text);
// x as a POSIX shell single-quoted word: every "'" written as '\''.
QString shellQuote(const QString &text);

// The PowerShell script: UTF-8 with a byte-order mark, lines ended by "\n".
QByteArray windowsScript(const Paths &paths);
// The scheduled task's launcher: "@echo off" and the powershell call, lines ended by "\r\n".
QByteArray windowsLauncher(const QString &scriptPath);
// The POSIX script: waits for the process, copies, restarts the executable detached, records.
QByteArray posixScript(const Paths &paths);

// The outcome lines of the result file.
QString successLine();
QString failureLine();

} // namespace updatescript
