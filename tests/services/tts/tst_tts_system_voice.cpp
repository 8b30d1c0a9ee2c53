// The device voice for real: Qt TextToSpeech with the flite engine, played into the PulseAudio
// null sink of the test rig.
#include "platform/qt_system_speech_engine.h"
#include "services/tts/system_tts_service.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QTextToSpeech>
#include <QtTest>

#include <qcoro/qcorotask.h>

class TstTtsSystemVoice : public QObject
{
    Q_OBJECT
    QList<bool> events(const QSignalSpy &spy)
    {
        QList<bool> out;
        for (const auto &args : spy)
            out << args.at(0).toBool();
        return out;
    }

private Q_SLOTS:
    void initTestCase()
    {
        testsupport::isolateUserDirs();
        QVERIFY2(QTextToSpeech::availableEngines().contains(u"flite"_qs),
                 "the flite engine of Qt TextToSpeech is not installed (qt6-speech-flite-plugin)");
    }

    void twoUtterancesThenQuiet()
    {
        SystemTtsService tts{std::make_unique<QtSystemSpeechEngine>(QStringLiteral("flite"))};
        QSignalSpy spy(&tts, &TtsService::activityChanged);
        QCoro::waitFor(tts.initialize(QStringLiteral("zh-CN"))); // flite has no Chinese: ignored
        tts.setRate(1.0);
        tts.setPitch(1.0);
        // (Qt 6.4's flite engine fails some texts, "Good morning." among them, with an "Audio
        // streaming error" when they are an engine's first utterance on PulseAudio.)
        QCoro::waitFor(tts.speak(QStringLiteral("Apple pie."), QStringLiteral("en-US")));
        QCoro::waitFor(tts.speak(QStringLiteral("Good morning."), QStringLiteral("en-US")));
        QVERIFY(tts.isActive());
        QTRY_VERIFY_WITH_TIMEOUT(!tts.isActive(), 30000);
        QCOMPARE(events(spy), (QList<bool>{true, true, false}));
    }

    void stopCutsOffAndIdleStopStillReports()
    {
        SystemTtsService tts{std::make_unique<QtSystemSpeechEngine>(QStringLiteral("flite"))};
        QSignalSpy spy(&tts, &TtsService::activityChanged);
        QCoro::waitFor(tts.initialize(QStringLiteral("en-US")));
        QCoro::waitFor(tts.stop());
        QCOMPARE(events(spy), QList<bool>{false});
        QCoro::waitFor(tts.speak(QStringLiteral("This is a rather long sentence that we will cut off before it ends."),
                                 QStringLiteral("en-US")));
        QCoro::waitFor(tts.speak(QStringLiteral("Never spoken."), QStringLiteral("en-US")));
        QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 30000);
        QVERIFY(tts.isActive()); // still speaking the long sentence when the stop comes
        QCoro::waitFor(tts.stop());
        QTest::qWait(500);
        QCOMPARE(events(spy), (QList<bool>{false, true, false}));
        QVERIFY(!tts.isActive());
    }
};

QTEST_GUILESS_MAIN(TstTtsSystemVoice)
#include "tst_tts_system_voice.moc"
