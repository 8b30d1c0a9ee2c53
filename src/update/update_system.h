#pragma once

#include <QString>
#include <QStringList>

// What the installer needs of the operating system, as one seam: tests record the programs run
// and the exit instead of ending themselves.
class UpdateSystem
{
public:
    virtual ~UpdateSystem() = default;
    // The user's temporary folder.
    virtual QString tempDir() const;
    // The absolute path of the running executable, and the current process id.
    virtual QString executablePath() const;
    virtual qint64 processId() const;
    // Milliseconds since the Unix epoch.
    virtual qint64 nowMs() const;
    // Runs a program and waits for it to end; its exit code and output are not examined.
    virtual void runAndWait(const QString &program, const QStringList &arguments);
    // Starts a program that outlives this process.
    virtual bool startDetached(const QString &program, const QStringList &arguments);
    // Ends the process: the event loop ends and main() returns `code`.
    virtual void exitProcess(int code);
};
