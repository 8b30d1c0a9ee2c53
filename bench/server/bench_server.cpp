// bench_server [learners=200] [seconds=30] [database]
//
// Starts build/bin/quillo-server on a free loopback port with a fresh data folder (SQLite, or the
// given database connection string), then runs two phases of simulated guest learners: one
// learner, then `learners` learners. Each learner connects, sends "start", and from its first
// question on answers every 200 ms (right and wrong answers in turn) for `seconds` seconds. The
// latency of an answer is the time from sending it to receiving its "agent_text" reply. Errors:
// failed connections, "error" messages, lost connections and replies still missing at the end.
// The server's resident memory is sampled every 250 ms. Prints the figures of both phases, then
// "ratio: X" = p99 with many learners / p99 with one.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>

#include <unistd.h>
#include <vector>

namespace {

struct Phase {
    double serverCpuMs = 0;
    std::vector<double> latenciesMs;
    int errors = 0;
    int answers = 0;
    qint64 peakRssKb = 0;
};

qint64 rssKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// CPU time (user + system) the process has used, in milliseconds.
double cpuMs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // fields[11] = utime, fields[12] = stime (fields 14 and 15 of the whole line)
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * (v.size() - 1) + 0.5));
    return v[i];
}

class Learner
{
public:
    Learner(const QString &url, Phase &phase, QElapsedTimer &clock, int offsetMs, qint64 stopAtMs)
        : m_phase(phase)
        , m_clock(clock)
        , m_stopAt(stopAtMs)
    {
        QObject::connect(&m_socket, &QWebSocket::connected, [this] {
            m_socket.sendTextMessage(QStringLiteral("{\"type\":\"start\"}"));
        });
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &t) { onMessage(t); });
        QObject::connect(&m_socket, &QWebSocket::disconnected, [this] {
            if (!m_closing)
                ++m_phase.errors;
        });
        // A coarse timer would be rounded to a shared boundary, and all learners would answer in
        // the same few instants instead of at their own staggered moments.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(200);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { answer(); });
        QTimer::singleShot(offsetMs, &m_socket, [this, url] { m_socket.open(QUrl(url)); });
    }

    void finish()
    {
        m_timer.stop();
        m_phase.errors += int(m_sent.size()); // replies that never came
        m_sent.clear();
        m_closing = true;
        m_socket.close();
    }
    bool started() const { return m_started; }

private:
    void onMessage(const QString &text)
    {
        const auto m = nlohmann::json::parse(text.toStdString(), nullptr, false);
        const std::string type = m.is_object() ? m.value("type", "") : "";
        if (type == "error") {
            ++m_phase.errors;
            return;
        }
        if (type != "agent_text")
            return;
        if (!m_sent.empty()) {
            m_phase.latenciesMs.push_back(double(m_clock.nsecsElapsed() - m_sent.front()) / 1e6);
            m_sent.pop_front();
        }
        for (const auto &card : m.value("cards", nlohmann::json::array()))
            if (card.value("type", "") == "question") {
                const bool zh2en = card.value("direction", "") == "zh2en";
                m_right = zh2en ? card.value("en", "") : card["zh"][0].get<std::string>();
            }
        if (!m_started) {
            m_started = true;
            m_timer.start();
        }
    }

    void answer()
    {
        if (m_clock.elapsed() >= m_stopAt) {
            m_timer.stop();
            return;
        }
        const std::string text = (m_count++ % 2 == 0) ? m_right : std::string("不知道");
        nlohmann::json msg{{"type", "practice"}, {"user_text", text}};
        m_sent.push_back(m_clock.nsecsElapsed());
        ++m_phase.answers;
        m_socket.sendTextMessage(QString::fromStdString(msg.dump()));
    }

    Phase &m_phase;
    QElapsedTimer &m_clock;
    qint64 m_stopAt;
    QWebSocket m_socket;
    QTimer m_timer;
    std::deque<qint64> m_sent;
    std::string m_right = "x";
    int m_count = 0;
    bool m_started = false;
    bool m_closing = false;
};

Phase runPhase(const QString &url, int learners, int seconds, qint64 serverPid)
{
    Phase phase;
    const double cpuBefore = cpuMs(serverPid);
    QElapsedTimer clock;
    clock.start();
    std::mt19937 rng(42);
    std::vector<std::unique_ptr<Learner>> all;
    // Learners arrive over the first second and answer at staggered moments.
    const int ramp = learners > 1 ? 1000 : 0;
    for (int i = 0; i < learners; ++i) {
        const int offset = learners > 1 ? int(rng() % ramp) : 0;
        all.push_back(std::make_unique<Learner>(url, phase, clock, offset, offset + 1000LL * seconds));
    }
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { phase.peakRssKb = std::max(phase.peakRssKb, rssKb(serverPid)); });
    sampler.start(250);
    QEventLoop loop;
    QTimer::singleShot(1000LL * seconds + ramp + 2000, &loop, &QEventLoop::quit);
    loop.exec();
    for (auto &l : all) {
        if (!l->started())
            ++phase.errors;
        l->finish();
    }
    QEventLoop drain;
    QTimer::singleShot(500, &drain, &QEventLoop::quit);
    drain.exec();
    all.clear();
    phase.serverCpuMs = cpuMs(serverPid) - cpuBefore;
    return phase;
}

void print(const char *label, int learners, const Phase &p)
{
    std::printf("%s: learners %d, answers %d, replies %zu, p50 %.2f ms, p99 %.2f ms, errors %d, server RSS peak %.1f MB, "
                "server CPU %.0f us per answer\n",
                label, learners, p.answers, p.latenciesMs.size(), percentile(p.latenciesMs, 0.5),
                percentile(p.latenciesMs, 0.99), p.errors, double(p.peakRssKb) / 1024.0,
                p.answers ? p.serverCpuMs * 1000.0 / p.answers : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int learners = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
    const int seconds = argc > 2 ? std::max(1, atoi(argv[2])) : 30;
    const QString database = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();

    QTemporaryDir data;
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data-dir"), data.path()};
    if (!database.isEmpty())
        args << QStringLiteral("--database") << database;
    server.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../bin/quillo-server")), args);
    if (!server.waitForStarted(10000)) {
        std::fprintf(stderr, "quillo-server did not start\n");
        return 1;
    }
    static const QRegularExpression listening(QStringLiteral("listening on (ws://\\S+/ws)"));
    QString url;
    QByteArray out;
    while (url.isEmpty() && server.state() == QProcess::Running && server.waitForReadyRead(30000)) {
        out += server.readAllStandardOutput();
        const auto m = listening.match(QString::fromUtf8(out));
        if (m.hasMatch())
            url = m.captured(1);
    }
    if (url.isEmpty()) {
        std::fprintf(stderr, "quillo-server did not report its port\n");
        return 1;
    }
    std::printf("server %s, %s, %d s per phase, one answer per learner every 200 ms\n", qPrintable(url),
                database.isEmpty() ? "SQLite" : "PostgreSQL", seconds);
    std::fflush(stdout);
    const Phase one = runPhase(url, 1, seconds, server.processId());
    print("1 learner", 1, one);
    std::fflush(stdout);
    const Phase many = runPhase(url, learners, seconds, server.processId());
    print("many learners", learners, many);
    const double p99One = percentile(one.latenciesMs, 0.99);
    const double p99Many = percentile(many.latenciesMs, 0.99);
    std::printf("errors: %d\nserver RSS peak: %.1f MB\nratio: %.2f\n", one.errors + many.errors,
                double(std::max(one.peakRssKb, many.peakRssKb)) / 1024.0, p99One > 0 ? p99Many / p99One : 0.0);
    server.terminate();
    server.waitForFinished(5000);
    return 0;
}
