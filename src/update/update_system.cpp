/*
 * Forwards each of the installer's operating-system needs to the matching Qt or C++ call, so tests
 * can override them one by one.
 */
#include "update/update_system.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>

#include <cstdlib>

QString UpdateSystem::tempDir() const
{
    return QDir::tempPath();
}

QString UpdateSystem::executablePath() const
{
    return QCoreApplication::applicationFilePath();
}

qint64 UpdateSystem::processId() const
{
    return QCoreApplication::applicationPid();
}

qint64 UpdateSystem::nowMs() const
{
    return QDateTime::currentMSecsSinceEpoch();
}

void UpdateSystem::runAndWait(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // -1 disables the timeout, so this blocks the calling thread until the program ends.
    process.waitForFinished(-1);
}

bool UpdateSystem::startDetached(const QString &program, const QStringList &arguments)
{
    return QProcess::startDetached(program, arguments);
}

// Falls back to std::exit when no application object exists, because there is then no event loop
// to leave.
void UpdateSystem::exitProcess(int code)
{
    // Leaves the event loop, so main() returns `code` after an orderly teardown.
    if (QCoreApplication::instance())
        QCoreApplication::exit(code);
    else
        std::exit(code);
}
