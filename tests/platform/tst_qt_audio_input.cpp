// The microphone on the rig's PulseAudio: with no device named, capture comes from the sound
// server's default source (the rig's pipe source quillo_mic), not from whichever source Qt lists
// first (the rig's quillo_vmic, which delivers nothing but silence).
#include "platform/pulse_default_source.h"
#include "platform/qt_audio_input.h"

#include <QProcess>
#include <QTemporaryFile>
#include <QtTest>

namespace {

QString fifoPath()
{
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/quillo_mic.fifo");
}

// Writes into the pipe source from a helper process, so that a full pipe never blocks this loop.
bool writeToPipeSource(const QByteArray &pcm, QProcess &cat, QTemporaryFile &file)
{
    if (!file.open() || file.write(pcm) != pcm.size() || !file.flush())
        return false;
    cat.setStandardInputFile(file.fileName());
    cat.setStandardOutputFile(fifoPath(), QIODevice::Append);
    cat.start(QStringLiteral("cat"), {});
    return cat.waitForStarted(5000);
}

// Half a second of a ramp no silence-producing source would deliver.
QByteArray pattern()
{
    QByteArray pcm;
    for (int i = 0; i < 8000; ++i) {
        const qint16 sample = qint16(1000 + (i * 37) % 20000);
        pcm.append(reinterpret_cast<const char *>(&sample), sizeof sample);
    }
    return pcm;
}

} // namespace

class TestQtAudioInput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(fifoPath()), "the PulseAudio rig's pipe microphone is missing");
    }

    void theServersDefaultSourceIsKnown()
    {
        QCOMPARE(PulseDefaultSource::name(), QByteArrayLiteral("quillo_mic"));
        // The rig's other source is listed first by Qt; the lookup does not just take the first.
        QVERIFY(QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("quillo_vmic")}) == 0);
        const QByteArray switched = PulseDefaultSource::name();
        QVERIFY(QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("quillo_mic")}) == 0);
        QCOMPARE(switched, QByteArrayLiteral("quillo_vmic"));
    }

    void noSoundServerMeansNoName()
    {
        const QByteArray saved = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(QDir::temp().filePath(QStringLiteral("quillo-no-such-server"))));
        const QByteArray name = PulseDefaultSource::name(2000);
        qputenv("PULSE_SERVER", saved);
        QCOMPARE(name, QByteArray());
    }

    void defaultInputRecordsTheServersDefaultSource()
    {
        QtAudioInput input;
        QVERIFY(input.hasPermission());
        QByteArray received;
        connect(&input, &AudioInput::chunk, this, [&received](const QByteArray &data) { received.append(data); });
        const std::optional<QString> error = input.start();
        QVERIFY2(!error, qPrintable(error.value_or(QString())));

        const QByteArray pcm = pattern();
        QProcess cat;
        QTemporaryFile file;
        QVERIFY(writeToPipeSource(pcm, cat, file));
        QTRY_VERIFY_WITH_TIMEOUT(received.contains(pcm), 20000);
        cat.waitForFinished(5000);
        input.stop();
    }
};

QTEST_GUILESS_MAIN(TestQtAudioInput)
#include "tst_qt_audio_input.moc"
