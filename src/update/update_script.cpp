/*
 * Builds the scripts that copy an unpacked update over the installation once the running process
 * has quit. Each script waits up to about 30 seconds for the given process id to disappear and
 * retries the copy up to 20 times, 0.4 seconds apart. It starts the executable again only after a
 * successful copy, appends one outcome line to the result file and deletes itself. Paths are
 * embedded as single-quoted literals through the quoting helpers.
 */
#include "update/update_script.h"

#include <QStringList>

namespace updatescript {

QString powershellQuote(const QString &text)
{
    // Example: O'Brien becomes 'O''Brien'.
    QString doubled = text;
    doubled.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + doubled + QLatin1Char('\'');
}

QString shellQuote(const QString &text)
{
    QString escaped = text;
    // A single quote cannot appear inside a POSIX single-quoted word, so each one closes the word,
    // adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    escaped.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString successLine()
{
    return QStringLiteral("应用更新成功");
}

QString failureLine()
{
    return QStringLiteral("应用更新失败：文件复制未成功（见上方错误）");
}

namespace {
// Each line is UTF-8 encoded and followed by the ending, the last line included.
QByteArray joinLines(const QStringList &lines, const char *ending)
{
    QByteArray out;
    for (const QString &line : lines)
        out += line.toUtf8() + ending;
    return out;
}
} // namespace

QByteArray windowsScript(const Paths &paths)
{
    const auto q = powershellQuote;
    // $src ends in \* so that Copy-Item copies the staging folder's contents into appDir, not the
    // folder itself. The outcome lines are placed inside single quotes without quoting, so they
    // must contain no apostrophe.
    const QStringList lines{
        QStringLiteral("$ErrorActionPreference = 'Continue'"),
        QStringLiteral("Start-Transcript -Path ") + q(paths.log) + QStringLiteral(" -Force"),
        QStringLiteral("$exe = ") + q(paths.exe),
        QStringLiteral("$src = ") + q(paths.staging + QStringLiteral("\\*")),
        QStringLiteral("$appDir = ") + q(paths.appDir),
        QStringLiteral("$waitPid = ") + QString::number(paths.pid),
        QStringLiteral("$tries = 0"),
        QStringLiteral("while (($tries -lt 30) -and (Get-Process -Id $waitPid -ErrorAction SilentlyContinue)) {"),
        QStringLiteral("  Start-Sleep -Seconds 1"),
        QStringLiteral("  $tries++"),
        QStringLiteral("}"),
        QStringLiteral("$ok = $false"),
        QStringLiteral("for ($i = 0; $i -lt 20; $i++) {"),
        QStringLiteral("  try {"),
        QStringLiteral("    Copy-Item -Path $src -Destination $appDir -Recurse -Force -ErrorAction Stop"),
        QStringLiteral("    $ok = $true"),
        QStringLiteral("    break"),
        QStringLiteral("  } catch {"),
        QStringLiteral("    Start-Sleep -Milliseconds 400"),
        QStringLiteral("  }"),
        QStringLiteral("}"),
        QStringLiteral("if ($ok) {"),
        QStringLiteral("  Start-Process -FilePath $exe -WorkingDirectory $appDir"),
        QStringLiteral("}"),
        QStringLiteral("    # 结果文案先赋值再输出：PowerShell 字符串插值内不能嵌 (if...) 语句，"),
        QStringLiteral("    # 否则 `if` 被当作命令 → CommandNotFoundException（脚本提前夭折）。"),
        QStringLiteral("    $resultMsg = if ($ok) { '") + successLine() + QStringLiteral("' } else { '")
            + failureLine() + QStringLiteral("' }"),
        QStringLiteral("    $resultMsg | Out-File -FilePath ") + q(paths.result) + QStringLiteral(" -Append"),
        QStringLiteral("Stop-Transcript"),
        QStringLiteral("Remove-Item -LiteralPath $MyInvocation.MyCommand.Path -Force -ErrorAction SilentlyContinue"),
    };
    // The UTF-8 byte-order mark makes Windows PowerShell read the script as UTF-8 rather than the
    // local code page, which keeps the non-ASCII lines intact.
    return QByteArray("\xEF\xBB\xBF") + joinLines(lines, "\n");
}

QByteArray windowsLauncher(const QString &scriptPath)
{
    const QStringList lines{
        QStringLiteral("@echo off"),
        QStringLiteral("powershell.exe -NoProfile -ExecutionPolicy Bypass -File \"") + scriptPath + QLatin1Char('"'),
    };
    // CRLF endings suit a cmd.exe batch file, and the double quotes around the script path keep
    // spaces in it together.
    return joinLines(lines, "\r\n");
}

QByteArray posixScript(const Paths &paths)
{
    const auto q = shellQuote;
    // exec sends all later output to the log. "$src/." makes cp copy the folder's contents, hidden
    // files included. setsid inside a backgrounded subshell starts the executable in a new session
    // that the script does not wait for.
    const QStringList lines{
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("exec >> ") + q(paths.log) + QStringLiteral(" 2>&1"),
        QStringLiteral("exe=") + q(paths.exe),
        QStringLiteral("src=") + q(paths.staging),
        QStringLiteral("appDir=") + q(paths.appDir),
        QStringLiteral("waitPid=") + QString::number(paths.pid),
        QStringLiteral("tries=0"),
        QStringLiteral("while [ \"$tries\" -lt 30 ] && kill -0 \"$waitPid\" 2>/dev/null; do"),
        QStringLiteral("  sleep 1"),
        QStringLiteral("  tries=$((tries + 1))"),
        QStringLiteral("done"),
        QStringLiteral("ok=0"),
        QStringLiteral("i=0"),
        QStringLiteral("while [ \"$i\" -lt 20 ]; do"),
        QStringLiteral("  if cp -Rf \"$src/.\" \"$appDir/\"; then"),
        QStringLiteral("    ok=1"),
        QStringLiteral("    break"),
        QStringLiteral("  fi"),
        QStringLiteral("  sleep 0.4"),
        QStringLiteral("  i=$((i + 1))"),
        QStringLiteral("done"),
        QStringLiteral("if [ \"$ok\" = 1 ]; then"),
        QStringLiteral("  (cd \"$appDir\" && setsid \"$exe\" < /dev/null > /dev/null 2>&1 &)"),
        QStringLiteral("  resultMsg='") + successLine() + QLatin1Char('\''),
        QStringLiteral("else"),
        QStringLiteral("  resultMsg='") + failureLine() + QLatin1Char('\''),
        QStringLiteral("fi"),
        QStringLiteral("printf '%s\\n' \"$resultMsg\" >> ") + q(paths.result),
        QStringLiteral("rm -f \"$0\""),
    };
    return joinLines(lines, "\n");
}

} // namespace updatescript
