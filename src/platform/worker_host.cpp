#include "platform/worker_host.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

const QString kStatus = QStringLiteral("status");

// A worker that was asked to leave gets this long to finish the requests sent before.
constexpr int kShutdownGraceMs = 10000;
// A worker going away with its host gets this long to end by itself before it is killed.
constexpr int kReleaseGraceMs = 2000;

// The library's stderr can carry anything; only readable text may reach a message the learner
// sees. A line that is not valid UTF-8 or holds control characters is left out.
QString readableLine(const QByteArray &line)
{
    const QString text = QString::fromUtf8(line);
    if (text.contains(QChar::ReplacementCharacter))
        return {};
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
            || c.category() == QChar::Other_NotAssigned || c.isSurrogate())
            return {};
    }
    return text.size() > 300 ? text.left(300) + QStringLiteral("…") : text;
}

} // namespace

WorkerHost::WorkerHost(const QString &mode, QObject *parent)
    : WorkerHost(defaultProgram(), {mode}, parent)
{
}

WorkerHost::WorkerHost(const QString &program, const QStringList &arguments, QObject *parent)
    : WorkerChannel(parent), m_program(program), m_arguments(arguments), m_process(new QProcess)
{
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
#ifdef Q_OS_WIN
    m_process->setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= CREATE_NO_WINDOW;
    });
#endif
    m_killTimer.setSingleShot(true);
    connect(&m_killTimer, &QTimer::timeout, this, [this] { m_process->kill(); });
    m_startTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this, [this] {
        if (m_state != State::Starting)
            return;
        // A worker frozen while loading would keep its caller waiting for ever.
        m_process->disconnect(this);
        stopProcess();
        fail(QStringLiteral("语音引擎启动超时（%1 秒内没有就绪）").arg((m_startTimeoutMs + 999) / 1000));
    });
    connect(m_process, &QProcess::readyReadStandardOutput, this, &WorkerHost::onReadyRead);
    connect(m_process, &QProcess::readyReadStandardError, this, &WorkerHost::onStderr);
    connect(m_process, &QProcess::finished, this, &WorkerHost::onFinished);
    // Queued: a program that cannot be started is reported from within start() by QProcess, and
    // started() must never be emitted there.
    connect(m_process, &QProcess::errorOccurred, this, &WorkerHost::onProcessError, Qt::QueuedConnection);
}

WorkerHost::~WorkerHost()
{
    m_killTimer.stop();
    m_startTimer.stop();
    releaseProcess();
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

QCoro::Task<std::optional<QString>> WorkerHost::checkRuntime(QString program)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    process->start(program, {QStringLiteral("check")}, QIODevice::ReadOnly);
    if (!process->waitForStarted(10000)) {
        co_return QStringLiteral("无法启动语音引擎进程（%1）：%2")
            .arg(QDir::toNativeSeparators(program), process->errorString());
    }
    if (process->state() != QProcess::NotRunning) {
        auto finished = qCoro(process.get(), &QProcess::finished);
        co_await finished;
    }
    if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0)
        co_return std::nullopt;
    QString detail;
    const QList<QByteArray> lines = process->readAllStandardError().split('\n');
    for (auto it = lines.crbegin(); it != lines.crend() && detail.isEmpty(); ++it)
        detail = readableLine(it->trimmed());
    if (detail.isEmpty())
        detail = QStringLiteral("语音运行库无法加载");
    co_return detail;
}

qint64 WorkerHost::processId() const
{
    return m_process->state() == QProcess::NotRunning ? 0 : m_process->processId();
}

void WorkerHost::start(const WorkerMessage &startMessage)
{
    if (m_state != State::Idle)
        return;
    const QByteArray frame = encodeWorkerFrame(startMessage);
    m_state = State::Starting;
    m_startTimer.stop();
    m_startTimer.start(m_startTimeoutMs);
    m_process->start(m_program, m_arguments, QIODevice::ReadWrite);
    if (m_process->state() == QProcess::NotRunning)
        return; // errorOccurred reports it, queued
    if (frame.isEmpty()) {
        breakDown(QStringLiteral("语音引擎启动参数无效"));
        return;
    }
    // Written before the process has even started; QProcess keeps it until the pipe is open.
    m_process->write(frame);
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
    m_process->write(frame);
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
    m_process->write(frame);
    return true;
}

void WorkerHost::shutdown()
{
    if (m_state == State::Ready && !m_shuttingDown) {
        m_shuttingDown = true;
        m_process->write(encodeWorkerFrame(WorkerMessage({{QStringLiteral("cmd"), QStringLiteral("dispose")}})));
        m_process->closeWriteChannel();
        m_killTimer.stop();
        m_killTimer.start(kShutdownGraceMs);
        return;
    }
    if (m_state == State::Starting) {
        // Whoever waits for the start must not wait forever.
        m_process->disconnect(this);
        stopProcess();
        fail(QStringLiteral("语音引擎已停止"));
    }
}

void WorkerHost::onReadyRead()
{
    m_reader.append(m_process->readAllStandardOutput());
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
            m_startTimer.stop();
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

void WorkerHost::setStartTimeout(int milliseconds)
{
    m_startTimeoutMs = qMax(1, milliseconds);
}

void WorkerHost::fail(const QString &detail)
{
    m_startTimer.stop();
    m_state = State::Failed;
    m_pending.clear();
    Q_EMIT started(false, detail);
}

void WorkerHost::breakDown(const QString &detail)
{
    // Reported once the process is gone, like any other end, so the order of signals is the same.
    if (m_brokenDetail.isEmpty())
        m_brokenDetail = detail;
    m_process->kill();
}

void WorkerHost::onStderr()
{
    const QByteArray bytes = m_process->readAllStandardError();
    // Pass the library's log through: it is the only trace of why a model failed.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    m_stderrTail.append(bytes);
    if (m_stderrTail.size() > 4096)
        m_stderrTail = m_stderrTail.right(4096);
    const QList<QByteArray> lines = m_stderrTail.split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = readableLine(it->trimmed());
        if (!line.isEmpty()) {
            m_lastStderrLine = line;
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
             .arg(QDir::toNativeSeparators(m_program), m_process->errorString()));
}

void WorkerHost::stopProcess()
{
    if (m_process->state() == QProcess::NotRunning)
        return;
    // Only for a worker still loading: nothing it does is worth waiting for. Killed, it ends at
    // once; the wait only reaps it.
    m_process->closeWriteChannel();
    m_process->kill();
    m_process->waitForFinished(2000);
}

void WorkerHost::releaseProcess()
{
    QProcess *process = m_process;
    m_process = nullptr;
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning) {
        delete process;
        return;
    }
    // Nobody waits for it here: closing its input ends a healthy worker; one busy in the library
    // is killed a little later. The process object goes once the process has ended. Owned by the
    // application meanwhile, so that it is reaped at the latest when the application ends.
    process->closeWriteChannel();
    if (QCoreApplication *app = QCoreApplication::instance())
        process->setParent(app);
    auto *killTimer = new QTimer(process);
    killTimer->setSingleShot(true);
    QObject::connect(killTimer, &QTimer::timeout, process, [process] { process->kill(); });
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    killTimer->start(kReleaseGraceMs);
}
