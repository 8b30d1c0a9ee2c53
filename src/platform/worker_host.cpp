#include "platform/worker_host.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

const QString kStatus = QStringLiteral("status");

// A worker that was asked to leave gets this long to finish the requests sent before.
constexpr int kShutdownGraceMs = 10000;

} // namespace

WorkerHost::WorkerHost(const QString &mode, QObject *parent)
    : WorkerHost(defaultProgram(), {mode}, parent)
{
}

WorkerHost::WorkerHost(const QString &program, const QStringList &arguments, QObject *parent)
    : WorkerChannel(parent), m_program(program), m_arguments(arguments)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
#ifdef Q_OS_WIN
    m_process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= CREATE_NO_WINDOW;
    });
#endif
    m_killTimer.setSingleShot(true);
    connect(&m_killTimer, &QTimer::timeout, this, [this] { m_process.kill(); });
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &WorkerHost::onReadyRead);
    connect(&m_process, &QProcess::readyReadStandardError, this, &WorkerHost::onStderr);
    connect(&m_process, &QProcess::finished, this, &WorkerHost::onFinished);
    // Queued: a program that cannot be started is reported from within start() by QProcess, and
    // started() must never be emitted there.
    connect(&m_process, &QProcess::errorOccurred, this, &WorkerHost::onProcessError, Qt::QueuedConnection);
}

WorkerHost::~WorkerHost()
{
    m_killTimer.stop();
    m_process.disconnect(this);
    stopProcess();
}

QString WorkerHost::defaultProgram()
{
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("quillo-speech-worker.exe");
#else
    const QString name = QStringLiteral("quillo-speech-worker");
#endif
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

qint64 WorkerHost::processId() const
{
    return m_process.state() == QProcess::NotRunning ? 0 : m_process.processId();
}

void WorkerHost::start(const WorkerMessage &startMessage)
{
    if (m_state != State::Idle)
        return;
    const QByteArray frame = encodeWorkerFrame(startMessage);
    m_state = State::Starting;
    m_process.start(m_program, m_arguments, QIODevice::ReadWrite);
    if (m_process.state() == QProcess::NotRunning)
        return; // errorOccurred reports it, queued
    if (frame.isEmpty()) {
        breakDown(QStringLiteral("语音引擎启动参数无效"));
        return;
    }
    // Written before the process has even started; QProcess keeps it until the pipe is open.
    m_process.write(frame);
}

bool WorkerHost::request(const WorkerMessage &message)
{
    const qint64 id = message.id();
    if (m_state != State::Ready || m_shuttingDown || id < 0)
        return false;
    const QByteArray frame = encodeWorkerFrame(message);
    if (frame.isEmpty())
        return false;
    m_pending.append(id);
    m_process.write(frame);
    return true;
}

bool WorkerHost::post(const WorkerMessage &message)
{
    if (m_state != State::Ready || m_shuttingDown)
        return false;
    if (message.cmd() == QLatin1String("dispose")) {
        shutdown();
        return true;
    }
    const QByteArray frame = encodeWorkerFrame(message);
    if (frame.isEmpty())
        return false;
    m_process.write(frame);
    return true;
}

void WorkerHost::shutdown()
{
    if (m_state == State::Ready && !m_shuttingDown) {
        m_shuttingDown = true;
        m_process.write(encodeWorkerFrame(WorkerMessage({{QStringLiteral("cmd"), QStringLiteral("dispose")}})));
        m_process.closeWriteChannel();
        m_killTimer.stop();
        m_killTimer.start(kShutdownGraceMs);
        return;
    }
    if (m_state == State::Starting) {
        // Whoever waits for the start must not wait forever.
        m_process.disconnect(this);
        stopProcess();
        fail(QStringLiteral("语音引擎已停止"));
    }
}

void WorkerHost::onReadyRead()
{
    m_reader.append(m_process.readAllStandardOutput());
    while (m_state == State::Starting || m_state == State::Ready) {
        auto message = m_reader.next();
        if (!message) {
            if (m_reader.failed())
                breakDown(QStringLiteral("语音引擎进程发送了无法识别的数据"));
            return;
        }
        handle(*message);
    }
}

void WorkerHost::handle(const WorkerMessage &message)
{
    const QString status = message.string(kStatus);
    if (!m_sawPort) {
        if (status != QLatin1String("port")) {
            breakDown(QStringLiteral("语音引擎进程没有按约定应答"));
            return;
        }
        m_sawPort = true;
        return;
    }
    if (m_state == State::Starting) {
        if (status == QLatin1String("ready")) {
            m_state = State::Ready;
            Q_EMIT started(true, QString());
        } else if (status == QLatin1String("error")) {
            // The worker ends by itself after "error"; nothing of it is wanted any more.
            QString detail = message.string(QStringLiteral("detail"));
            if (detail.isEmpty())
                detail = QStringLiteral("语音模型加载失败");
            fail(detail);
        } else {
            breakDown(QStringLiteral("语音引擎进程没有按约定应答"));
        }
        return;
    }
    const qint64 id = message.id();
    const qsizetype index = m_pending.indexOf(id);
    if (id < 0 || index < 0)
        return; // an answer nobody waits for
    m_pending.removeAt(index);
    Q_EMIT replied(id, message);
}

void WorkerHost::fail(const QString &detail)
{
    m_state = State::Failed;
    m_pending.clear();
    Q_EMIT started(false, detail);
}

void WorkerHost::breakDown(const QString &detail)
{
    // Reported once the process is gone, like any other end, so the order of signals is the same.
    if (m_brokenDetail.isEmpty())
        m_brokenDetail = detail;
    m_process.kill();
}

void WorkerHost::onStderr()
{
    const QByteArray bytes = m_process.readAllStandardError();
    // Pass the library's log through: it is the only trace of why a model failed.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    m_stderrTail.append(bytes);
    if (m_stderrTail.size() > 4096)
        m_stderrTail = m_stderrTail.right(4096);
    const QList<QByteArray> lines = m_stderrTail.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QByteArray line = it->trimmed();
        if (!line.isEmpty()) {
            m_lastStderrLine = QString::fromUtf8(line);
            break;
        }
    }
}

QString WorkerHost::exitDetail(int exitCode, QProcess::ExitStatus status) const
{
    QString detail = !m_brokenDetail.isEmpty() ? m_brokenDetail
                     : status == QProcess::CrashExit
                         ? QStringLiteral("语音引擎进程异常终止")
                         : QStringLiteral("语音引擎进程意外退出（退出码 %1）").arg(exitCode);
    if (m_brokenDetail.isEmpty() && !m_lastStderrLine.isEmpty())
        detail += QStringLiteral("：") + m_lastStderrLine;
    return detail;
}

void WorkerHost::onFinished(int exitCode, QProcess::ExitStatus status)
{
    m_killTimer.stop();
    onStderr();
    // Answers written just before the end are still delivered.
    if (m_state == State::Starting || m_state == State::Ready)
        onReadyRead();
    const QList<qint64> released = std::exchange(m_pending, {});
    switch (m_state) {
    case State::Starting:
        fail(exitDetail(exitCode, status));
        break;
    case State::Ready:
        m_state = State::Ended;
        if (m_shuttingDown)
            Q_EMIT ended(released);
        else
            Q_EMIT lost(exitDetail(exitCode, status), released);
        break;
    default:
        break;
    }
}

void WorkerHost::onProcessError(QProcess::ProcessError error)
{
    if (error != QProcess::FailedToStart || m_state != State::Starting)
        return; // crashes and pipe errors end in finished()
    fail(QStringLiteral("无法启动语音引擎进程（%1）：%2")
             .arg(QDir::toNativeSeparators(m_program), m_process.errorString()));
}

void WorkerHost::stopProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Closing its input ends a healthy worker's loop; one busy in the library is killed.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(500)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}
