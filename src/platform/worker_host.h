#pragma once

#include "platform/worker_channel.h"

#include <QCoroTask>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <optional>

// Runs one speech worker process (quillo-speech-worker beside the executable) and speaks the
// framed protocol with it over its stdin/stdout. The worker's stderr (the speech library's log)
// is passed through to ours; its last line is kept for the detail of a failure.
//
// The worker's frames arrive in this order: {"status":"port"}, then {"status":"ready"} or
// {"status":"error","detail":…}, then answers. Anything out of order or malformed is treated as
// a broken worker: it is killed and reported like a crash.
class WorkerHost : public WorkerChannel
{
    Q_OBJECT
public:
    // The speech worker in the given mode ("asr", "tts").
    explicit WorkerHost(const QString &mode, QObject *parent = nullptr);
    // Any worker program (tests).
    WorkerHost(const QString &program, const QStringList &arguments, QObject *parent = nullptr);
    // Lets a running worker go without emitting anything and without waiting for it: its input
    // is closed, and it is killed if it has not ended shortly after.
    ~WorkerHost() override;

    // <folder of the running executable>/quillo-speech-worker (".exe" on Windows).
    static QString defaultProgram();
    // Runs the worker program in its "check" mode: whether the speech runtime loads at all.
    // Nothing when it does, otherwise why not. Does not block the event loop.
    static QCoro::Task<std::optional<QString>> checkRuntime(QString program = defaultProgram());

    void start(const WorkerMessage &startMessage) override;
    bool request(const WorkerMessage &message) override;
    bool post(const WorkerMessage &message) override;
    void shutdown() override;
    State state() const override { return m_state; }

    // How long a start may take until "ready" or "error" (default 60 s); past it the worker is
    // stopped and the start reported as failed.
    void setStartTimeout(int milliseconds);

    // The worker's process id, 0 when none runs (tests use it to kill the worker).
    qint64 processId() const;
    // Ids sent and not yet answered, oldest first.
    QList<qint64> pendingIds() const { return m_pending; }

private:
    void onReadyRead();
    void onStderr();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void onProcessError(QProcess::ProcessError error);
    void handle(const WorkerMessage &message);
    void fail(const QString &detail);       // before ready
    void breakDown(const QString &detail);  // protocol violation: kill, then report as an exit
    QString exitDetail(int exitCode, QProcess::ExitStatus status) const;
    void stopProcess();
    void releaseProcess();

    QString m_program;
    QStringList m_arguments;
    QProcess *m_process; // owned; outlives the host while a released worker ends
    QTimer m_killTimer;  // kills a worker that does not leave after shutdown()
    QTimer m_startTimer; // limits the wait for "ready"
    int m_startTimeoutMs = 60000;
    WorkerFrameReader m_reader;
    State m_state = State::Idle;
    bool m_sawPort = false;
    bool m_shuttingDown = false;
    QString m_brokenDetail;
    QByteArray m_stderrTail;
    QString m_lastStderrLine;
    QList<qint64> m_pending;
};
