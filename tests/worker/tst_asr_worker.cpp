// The recognition worker process and its host, against the real speech library and the
// synthetic SenseVoice model (it decodes any audio of a few frames or more to "hello world").

#include "platform/worker_host.h"
#include "test_support.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

#include <signal.h>

namespace {

QString workerProgram() { return testsupport::binDir() + QStringLiteral("/quillo-speech-worker"); }
QString goodDir() { return qEnvironmentVariable("QUILLO_ASR_FIXTURE_DIR"); }
QString crashDir() { return qEnvironmentVariable("QUILLO_ASR_CRASH_FIXTURE_DIR"); }

WorkerMessage startMessage(const QString &dir, const QString &vadModel = {})
{
    return WorkerMessage({{"modelPath", dir + QStringLiteral("/sensevoice_model.int8.onnx")},
                          {"tokensPath", dir + QStringLiteral("/tokens.txt")},
                          {"vadModelPath", vadModel.isEmpty() ? dir + QStringLiteral("/silero_vad.onnx") : vadModel}});
}

QList<float> tone(qsizetype n)
{
    QList<float> samples(n);
    for (qsizetype i = 0; i < n; ++i)
        samples[i] = 0.3f * float(std::sin(2.0 * M_PI * 220.0 * double(i) / 16000.0));
    return samples;
}

WorkerMessage decode(qint64 id, QList<float> samples, int sampleRate = 16000)
{
    return WorkerMessage({{"cmd", QStringLiteral("decode")}, {"id", id}, {"sampleRate", sampleRate}},
                         std::move(samples));
}

// Starts the way a service does: start(), then co_await the started signal.
QCoro::Task<std::tuple<bool, QString>> startWorker(WorkerChannel *channel, WorkerMessage init)
{
    channel->start(init);
    co_return co_await qCoro(channel, &WorkerChannel::started);
}

std::unique_ptr<WorkerHost> readyHost(const WorkerMessage &init)
{
    auto host = std::make_unique<WorkerHost>(workerProgram(), QStringList{QStringLiteral("asr")});
    const auto [ok, detail] = QCoro::waitFor(startWorker(host.get(), init));
    if (!ok) {
        qWarning() << "worker did not become ready:" << detail;
        return nullptr;
    }
    return host;
}

} // namespace

class TestAsrWorker : public QObject
{
    Q_OBJECT

    QTemporaryDir m_files;

    QString tokenFile(const char *name, const QByteArray &content)
    {
        QFile f(m_files.filePath(QString::fromLatin1(name)));
        if (f.open(QIODevice::WriteOnly))
            f.write(content);
        return f.fileName();
    }

    // A stand-in worker program: a shell script.
    QString script(const char *name, const QByteArray &body)
    {
        QFile f(m_files.filePath(QString::fromLatin1(name)));
        if (f.open(QIODevice::WriteOnly))
            f.write("#!/bin/sh\n" + body + "\n");
        f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        return f.fileName();
    }

private slots:
    void answersDecodeRequestsByIdInOrder()
    {
        auto host = readyHost(startMessage(goodDir()));
        QVERIFY(host);
        QCOMPARE(host->state(), WorkerChannel::State::Ready);
        QSignalSpy replied(host.get(), &WorkerChannel::replied);
        QSignalSpy lost(host.get(), &WorkerChannel::lost);

        QVERIFY(host->request(decode(10, tone(48000))));
        QVERIFY(host->post(WorkerMessage({{"cmd", QStringLiteral("stop")}}))); // ignored by the worker
        QVERIFY(host->request(decode(11, tone(50))));      // shorter than one frame: empty text
        QVERIFY(host->request(decode(12, tone(16000), 0))); // a failing decode answers for its id only
        QVERIFY(host->request(decode(13, tone(32000))));
        QVERIFY(!host->request(WorkerMessage({{"cmd", QStringLiteral("decode")}}))); // no id: not sent
        QCOMPARE(host->pendingIds(), (QList<qint64>{10, 11, 12, 13}));

        QTRY_COMPARE_WITH_TIMEOUT(replied.size(), 4, 30000);
        QList<qint64> ids;
        for (const auto &args : replied)
            ids << args.at(0).toLongLong();
        QCOMPARE(ids, (QList<qint64>{10, 11, 12, 13}));
        auto reply = [&](int i) { return replied.at(i).at(1).value<WorkerMessage>(); };
        QCOMPARE(reply(0).string("text"), QStringLiteral("hello world"));
        QVERIFY(reply(1).has("text") && reply(1).string("text").isEmpty());
        QVERIFY(reply(2).boolean("error"));
        QVERIFY(!reply(2).has("text"));
        QCOMPARE(reply(3).string("text"), QStringLiteral("hello world"));
        QVERIFY(host->pendingIds().isEmpty());
        QCOMPARE(lost.size(), 0);
    }

    // The worker itself, without the host: a dispose is served in its turn, and nothing queued
    // behind it is answered.
    void disposeLeavesLaterRequestsUnanswered()
    {
        QProcess worker;
        worker.start(workerProgram(), {QStringLiteral("asr")});
        for (const WorkerMessage &m : {startMessage(goodDir()), decode(1, tone(24000)), decode(2, tone(24000)),
                                       WorkerMessage({{"cmd", QStringLiteral("dispose")}}), decode(3, tone(24000))})
            worker.write(encodeWorkerFrame(m));
        QVERIFY(worker.waitForFinished(60000));
        QCOMPARE(worker.exitStatus(), QProcess::NormalExit);
        QCOMPARE(worker.exitCode(), 0);

        WorkerFrameReader reader;
        reader.append(worker.readAllStandardOutput());
        QStringList seen;
        while (auto m = reader.next())
            seen << (m->has("status") ? m->string("status") : QString::number(m->id()) + u':' + m->string("text"));
        QVERIFY(!reader.failed());
        QCOMPARE(seen, (QStringList{"port", "ready", "1:hello world", "2:hello world"}));
    }

    // Through the host: requests sent before shutdown() are answered, then ended() with none
    // left, and nothing more is accepted.
    void shutdownAnswersEarlierRequestsThenEnds()
    {
        auto host = readyHost(startMessage(goodDir()));
        QVERIFY(host);
        QSignalSpy replied(host.get(), &WorkerChannel::replied);
        QSignalSpy ended(host.get(), &WorkerChannel::ended);
        QSignalSpy lost(host.get(), &WorkerChannel::lost);
        QVERIFY(host->request(decode(1, tone(24000))));
        QVERIFY(host->request(decode(2, tone(24000))));
        QVERIFY(host->post(WorkerMessage({{"cmd", QStringLiteral("dispose")}})));
        QVERIFY(!host->request(decode(3, tone(24000))));
        QVERIFY(ended.wait(30000));
        QCOMPARE(replied.size(), 2);
        QCOMPARE(ended.first().at(0).value<QList<qint64>>(), QList<qint64>{});
        QCOMPARE(lost.size(), 0);
        QCOMPARE(host->state(), WorkerChannel::State::Ended);
        QCOMPARE(host->processId(), 0);
    }

    // Whatever goes wrong before "ready" — the library ending the process on a bad model, a
    // missing file, no runtime, a program that is not a worker — is one started(false, detail),
    // emitted later than start(), and nothing else; this test process carries on.
    void startFailuresAreReportedOnce_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<WorkerMessage>("init");
        QTest::addColumn<QString>("expected");
        const QString good = goodDir();
        QTest::newRow("model that ends the process") << workerProgram() << startMessage(crashDir())
                                                     << "退出码 255";
        QTest::newRow("detector file that ends the process")
            << workerProgram() << startMessage(good, good + "/sensevoice_model.int8.onnx") << "退出码 255";
        WorkerMessage missingModel = startMessage(good);
        missingModel.fields["modelPath"] = good + "/absent.onnx";
        QTest::newRow("missing model file") << workerProgram() << missingModel << "无法加载语音识别模型";
        QTest::newRow("missing detector file") << workerProgram() << startMessage(good, good + "/absent.onnx")
                                               << "无法加载语音活动检测模型";
        QTest::newRow("worker without its runtime") << "copy-without-lib" << startMessage(good)
                                                    << "speech runtime not found";
        QTest::newRow("no such program") << "/nonexistent/quillo-speech-worker" << startMessage(good) << "无法启动语音引擎进程";
        QTest::newRow("program that prints text") << "/bin/echo" << startMessage(good) << "无法识别的数据";
        QTest::newRow("program that exits at once") << "/bin/true" << startMessage(good) << "退出码 0";
        WorkerMessage emptyTokens = startMessage(good);
        emptyTokens.fields["tokensPath"] = tokenFile("empty.txt", "");
        QTest::newRow("empty token table") << workerProgram() << emptyTokens << "语音识别词表不完整";
        WorkerMessage oneToken = startMessage(good);
        oneToken.fields["tokensPath"] = tokenFile("one.txt", "<blank> 0\n");
        QTest::newRow("one-line token table") << workerProgram() << oneToken << "语音识别词表不完整";
        WorkerMessage binaryTokens = startMessage(good);
        binaryTokens.fields["tokensPath"] = tokenFile("binary.txt", QByteArray("\x00\x01\xff\xfe\n\x7f\x80 x\n", 10));
        QTest::newRow("binary token table") << workerProgram() << binaryTokens << "语音识别词表已损坏";
        WorkerMessage missingTokens = startMessage(good);
        missingTokens.fields["tokensPath"] = good + "/absent.txt";
        QTest::newRow("missing token table") << workerProgram() << missingTokens << "无法读取语音识别词表";
    }
    void startFailuresAreReportedOnce()
    {
        QFETCH(QString, program);
        QFETCH(WorkerMessage, init);
        QFETCH(QString, expected);
        QTemporaryDir bare;
        if (program == QLatin1String("copy-without-lib")) {
            program = bare.filePath(QStringLiteral("quillo-speech-worker"));
            QVERIFY(QFile::copy(workerProgram(), program));
        }
        WorkerHost host(program, {QStringLiteral("asr")});
        QSignalSpy started(&host, &WorkerChannel::started);
        QSignalSpy replied(&host, &WorkerChannel::replied);
        QSignalSpy lost(&host, &WorkerChannel::lost);
        QSignalSpy ended(&host, &WorkerChannel::ended);
        host.start(init);
        QCOMPARE(started.size(), 0);
        QVERIFY(started.wait(60000));
        QCOMPARE(started.first().at(0).toBool(), false);
        const QString detail = started.first().at(1).toString();
        QVERIFY2(detail.contains(expected), qPrintable(detail));
        QCOMPARE(host.state(), WorkerChannel::State::Failed);
        QVERIFY(!host.request(decode(1, tone(100))));
        QTRY_COMPARE_WITH_TIMEOUT(host.processId(), 0, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(started.size(), 1);
        QCOMPARE(replied.size() + lost.size() + ended.size(), 0);
    }

    // The library's log may end in raw bytes; the detail a learner may see carries only text.
    void binaryStderrStaysOutOfTheDetail()
    {
        WorkerHost host(script("binary-stderr.sh", "printf 'load failed\\n\\001\\377\\376\\033[0m\\200\\n' >&2; exit 3"),
                        {QStringLiteral("asr")});
        QSignalSpy started(&host, &WorkerChannel::started);
        host.start(startMessage(goodDir()));
        QVERIFY(started.wait(30000));
        const QString detail = started.first().at(1).toString();
        QVERIFY2(detail.contains(QStringLiteral("退出码 3")), qPrintable(detail));
        QVERIFY2(detail.endsWith(QStringLiteral("load failed")), qPrintable(detail));
        QVERIFY2(!detail.contains(QChar::ReplacementCharacter), qPrintable(detail));
        for (const QChar c : detail)
            QVERIFY2(c.category() != QChar::Other_Control, qPrintable(detail));
    }

    // A worker frozen while loading is given up after the start limit: one failed start, and
    // its process is gone.
    void frozenStartRunsIntoTheLimit()
    {
        WorkerHost host(script("frozen.sh", "exec sleep 120"), {QStringLiteral("asr")});
        host.setStartTimeout(300);
        QSignalSpy started(&host, &WorkerChannel::started);
        host.start(startMessage(goodDir()));
        QVERIFY(started.wait(30000));
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().at(0).toBool(), false);
        const QString detail = started.first().at(1).toString();
        QVERIFY2(detail.contains(QStringLiteral("启动超时")), qPrintable(detail));
        QCOMPARE(host.state(), WorkerChannel::State::Failed);
        QCOMPARE(host.processId(), 0);
    }

    // Deleting a host does not wait for its worker: a worker that ignores the end of its input
    // still runs when the destructor has returned, and is killed shortly after.
    void deletingAHostDoesNotWaitForTheWorker()
    {
        auto host = std::make_unique<WorkerHost>(script("stubborn.sh", "trap '' TERM; exec sleep 120"),
                                                 QStringList{QStringLiteral("asr")});
        host->start(startMessage(goodDir()));
        QTRY_VERIFY_WITH_TIMEOUT(host->processId() != 0, 10000);
        const pid_t pid = pid_t(host->processId());
        host.reset();
        QCOMPARE(::kill(pid, 0), 0);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 20000);
    }

    // The worker's check mode tells whether the speech runtime loads, without a model.
    void runtimeCheck()
    {
        QCOMPARE(QCoro::waitFor(WorkerHost::checkRuntime(workerProgram())), std::nullopt);
        QTemporaryDir bare;
        const QString lonely = bare.filePath(QStringLiteral("quillo-speech-worker"));
        QVERIFY(QFile::copy(workerProgram(), lonely));
        const std::optional<QString> missing = QCoro::waitFor(WorkerHost::checkRuntime(lonely));
        QVERIFY(missing);
        QVERIFY2(missing->contains(QStringLiteral("speech runtime not found")), qPrintable(*missing));
        const std::optional<QString> absent = QCoro::waitFor(WorkerHost::checkRuntime(bare.filePath(QStringLiteral("none"))));
        QVERIFY(absent);
        QVERIFY2(absent->contains(QStringLiteral("无法启动语音引擎进程")), qPrintable(*absent));
    }

    // Stopping a worker that is still loading ends the wait for it.
    void shutdownWhileStartingEndsTheWait()
    {
        WorkerHost host(workerProgram(), {QStringLiteral("asr")});
        QSignalSpy started(&host, &WorkerChannel::started);
        host.start(startMessage(goodDir()));
        host.shutdown();
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().at(0).toBool(), false);
        QCOMPARE(host.state(), WorkerChannel::State::Failed);
        QCOMPARE(host.processId(), 0);
        QTest::qWait(50);
        QCOMPARE(started.size(), 1);
    }

    // A worker that dies while requests are in flight releases every one of them, exactly once,
    // oldest first, with a detail; the app side goes on.
    void killedWorkerReleasesPendingRequests()
    {
        auto host = readyHost(startMessage(goodDir()));
        QVERIFY(host);
        QSignalSpy lost(host.get(), &WorkerChannel::lost);
        QList<qint64> answered;
        connect(host.get(), &WorkerChannel::replied, this, [&](qint64 id, const WorkerMessage &) {
            answered << id;
            if (answered.size() == 1)
                ::kill(pid_t(host->processId()), SIGKILL); // the worker is busy with request 2 by now
        });
        const QList<qint64> sent{1, 2, 3, 4};
        for (qint64 id : sent)
            QVERIFY(host->request(decode(id, tone(16000 * 60))));
        QVERIFY(lost.wait(60000));
        QCOMPARE(lost.size(), 1);
        const QString detail = lost.first().at(0).toString();
        const QList<qint64> released = lost.first().at(1).value<QList<qint64>>();
        QVERIFY2(detail.contains(QStringLiteral("异常终止")), qPrintable(detail));
        QVERIFY(!released.isEmpty());
        QCOMPARE(answered + released, sent);
        QVERIFY(host->pendingIds().isEmpty());
        QCOMPARE(host->state(), WorkerChannel::State::Ended);
        QVERIFY(!host->request(decode(5, tone(100))));
    }
};

QTEST_GUILESS_MAIN(TestAsrWorker)
#include "tst_asr_worker.moc"
