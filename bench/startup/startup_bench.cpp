// Cold start to first frame: quillo against a bare Qt Quick window built the same way (the
// toolkit floor). Runs them interleaved under the current X display (or a private Xvfb), several
// times each, and prints the medians, the idle RSS of both, and last "ratio: X" (quillo / bare).
//   startup_bench [runs=9]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

// -1 in either field means not measured: no first frame within the limit, or no readable memory
// figure.
struct Sample {
    double firstFrameMs = -1;
    double idleRssMb = -1;
};

// Reads the VmRSS line of the Linux /proc status file, which is in kB, and converts it to MB:
// "VmRSS:   51200 kB" gives 50.0. Returns -1 when the file cannot be opened or has no such line.
double rssMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

// HOME and the XDG config and data folders point into home, so every run sees the same settings
// location and not the user's own. Output is polled every 20 ms for up to 20 s; firstFrameMs runs
// from just before start() to when the first-frame line is seen, so it includes process launch and
// up to one poll of lag.
Sample runOnce(const QString &program, const QString &home)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    p.setProcessEnvironment(env);
    // qInfo output goes to stderr by default, so both channels are read as one stream.
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    p.start(program, {});
    QByteArray out;
    Sample s;
    while (clock.elapsed() < 20000) {
        p.waitForReadyRead(20);
        out += p.readAll();
        if (out.contains("first frame after")) {
            s.firstFrameMs = clock.nsecsElapsed() / 1e6;
            break;
        }
    }
    // Memory is read only when a frame was drawn; otherwise idleRssMb stays -1.
    if (s.firstFrameMs >= 0) {
        QThread::msleep(1500); // settle, then read the idle footprint
        s.idleRssMb = rssMb(p.processId());
    }
    // The child is killed whatever the outcome, so no instance lingers into the next run.
    p.kill();
    p.waitForFinished(3000);
    return s;
}

// An even count averages the two middle values: {3,1,4,2} sorts to {1,2,3,4} and gives 2.5. An
// empty list gives -1.
double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
    const QString dir = QCoreApplication::applicationDirPath();
    const QString quillo = QStringLiteral(QUILLO_BIN_DIR "/quillo");
    const QString bare = dir + QStringLiteral("/bench_bare_window");

    QProcess xvfb;
    // With no display set, a private X server is started on :79, and after a fixed 800 ms wait,
    // with no readiness check, DISPLAY is pointed at it.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral(":79"), QStringLiteral("-screen"), QStringLiteral("0"),
                                            QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QThread::msleep(800);
        qputenv("DISPLAY", ":79");
    }
    // Unsetting it lets the children pick the default platform for that display instead of an
    // inherited one.
    qunsetenv("QT_QPA_PLATFORM");

    // One home folder serves all runs, so whatever the first start writes there is present for the
    // later ones.
    QTemporaryDir home;
    std::vector<double> qFrame, bFrame, qRss, bRss;
    // One unmeasured run each warms the page cache, as a learner's second start would be.
    runOnce(quillo, home.path());
    runOnce(bare, home.path());
    // The two programs alternate, so slow drift in the machine affects both alike.
    for (int i = 0; i < runs; ++i) {
        const Sample q = runOnce(quillo, home.path());
        const Sample b = runOnce(bare, home.path());
        // A single missing frame ends the benchmark with exit code 1.
        if (q.firstFrameMs < 0 || b.firstFrameMs < 0) {
            std::fprintf(stderr, "run %d: a program did not draw its first frame\n", i);
            return 1;
        }
        qFrame.push_back(q.firstFrameMs);
        bFrame.push_back(b.firstFrameMs);
        qRss.push_back(q.idleRssMb);
        bRss.push_back(b.idleRssMb);
        std::printf("run %d: quillo %.1f ms, bare %.1f ms\n", i + 1, q.firstFrameMs, b.firstFrameMs);
    }
    if (xvfb.state() != QProcess::NotRunning) {
        xvfb.kill();
        xvfb.waitForFinished();
    }
    std::printf("quillo first frame median: %.1f ms\n", median(qFrame));
    std::printf("bare   first frame median: %.1f ms\n", median(bFrame));
    std::printf("quillo idle RSS median: %.1f MB\n", median(qRss));
    std::printf("bare   idle RSS median: %.1f MB\n", median(bRss));
    // Medians of 420 and 300 ms print 1.400.
    std::printf("ratio: %.3f\n", median(qFrame) / median(bFrame));
    return 0;
}
