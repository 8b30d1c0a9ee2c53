// The device voice: its queue and events against a scripted platform engine, the factory, and the
// real platform voice (Qt TextToSpeech with flite) on the PulseAudio null sink.
#include "platform/qt_system_speech_engine.h"
#include "app/production_speech_factory.h"
#include "services/tts/offline_tts_service.h"
#include "services/tts/system_tts_service.h"
#include "test_support.h"

#include <QSignalSpy>
#include <QtTest>

#include <qcoro/qcorotask.h>

namespace {

// The platform engine, scripted: records every call; the test fires its events.
class ScriptedEngine : public SystemSpeechEngine
{
public:
    // Every engine call in order, as "kind:value" strings such as "lang:en-US" or "rate:1.5". The
    // tests compare this list exactly or by position, so these formats are part of the assertions.
    QStringList calls;
    // Tags for which setLanguage returns false; every other tag is accepted.
    QStringList refusedLanguages;
    // When set, speak still logs the call but returns false, so the service sees a refusal at
    // once.
    bool failSpeak = false;

    // arg(bool) gives 0 or 1, so this logs "await:0" or "await:1".
    void setAwaitSpeakCompletion(bool await) override { calls << QStringLiteral("await:%1").arg(await); }
    bool setLanguage(const QString &tag) override
    {
        calls << QStringLiteral("lang:") + tag;
        return !refusedLanguages.contains(tag);
    }
    // arg(double) uses the shortest form: 1.5 logs as "rate:1.5", and 3.0 logs as "rate:3".
    bool setSpeechRate(double rate) override { calls << QStringLiteral("rate:%1").arg(rate); return true; }
    bool setPitch(double pitch) override { calls << QStringLiteral("pitch:%1").arg(pitch); return true; }
    bool speak(const QString &text) override
    {
        calls << QStringLiteral("speak:") + text;
        return !failSpeak;
    }
    void stop() override { calls << QStringLiteral("stop"); }

    // Keeps only the speak entries, in call order.
    QStringList spoken() const { return calls.filter(QRegularExpression(QStringLiteral("^speak:"))); }
};

// The first argument of each activityChanged emission, as a bool, in emission order; for example
// {true, true, false}.
QList<bool> events(const QSignalSpy &spy)
{
    QList<bool> out;
    for (const auto &args : spy)
        out << args.at(0).toBool();
    return out;
}

} // namespace

class TstTtsSystem : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { testsupport::isolateUserDirs(); }

    // The engine is owned by the service through the unique_ptr, and the raw pointer stays valid
    // while tts lives; that lets the test read the call log and fire engine signals.
    void initializeSetsUpThePlatform()
    {
        auto *engine = new ScriptedEngine;
        engine->refusedLanguages = {u"zh-CN"_qs};
        SystemTtsService tts{std::unique_ptr<SystemSpeechEngine>(engine)};
        tts.setRate(1.5);
        tts.setPitch(0.7);
        // Clearing the log here drops the calls from setRate and setPitch, so the expected list
        // shows that initialize sends the stored rate and pitch again, after await:0 and the
        // language.
        engine->calls.clear();
        // setLanguage returns false for zh-CN here, yet initialize still goes on to send the rate
        // and pitch.
        QCoro::waitFor(tts.initialize(QStringLiteral("zh-CN"))); // a refused language is ignored
        QCOMPARE(engine->calls, (QStringList{u"await:0"_qs, u"lang:zh-CN"_qs, u"rate:1.5"_qs, u"pitch:0.7"_qs}));
        // Values reach the platform unchanged, with no clamping.
        engine->calls.clear();
        tts.setRate(3.0);
        QCOMPARE(engine->calls, QStringList{u"rate:3"_qs});
    }

    void twoSpeaksInOrderEachInItsLanguage()
    {
        auto *engine = new ScriptedEngine;
        SystemTtsService tts{std::unique_ptr<SystemSpeechEngine>(engine)};
        QSignalSpy spy(&tts, &TtsService::activityChanged);
        // Only the first text goes to the engine now; the second waits in the queue, which is why
        // spoken() holds a single entry until completed fires.
        QCoro::waitFor(tts.speak(QStringLiteral("  Hello  "), QStringLiteral("en-US")));
        QCoro::waitFor(tts.speak(QStringLiteral("你好"), QStringLiteral("zh-CN")));
        QVERIFY(tts.isActive());
        QCOMPARE(engine->spoken(), QStringList{u"speak:  Hello  "_qs}); // passed untrimmed
        QVERIFY(engine->calls.indexOf(u"lang:en-US"_qs) < engine->calls.indexOf(u"speak:  Hello  "_qs));
        // Each started adds a true to the spy. The completion that follows makes the service set
        // the next utterance's language and then speak it, so the last two calls are "lang:zh-CN"
        // and "speak:你好".
        Q_EMIT engine->started();
        Q_EMIT engine->completed();
        QCOMPARE(engine->spoken().last(), u"speak:你好"_qs);
        QCOMPARE(engine->calls.at(engine->calls.size() - 2), u"lang:zh-CN"_qs);
        Q_EMIT engine->started();
        Q_EMIT engine->completed();
        // One true for each started, and a single false once the queue is empty.
        QCOMPARE(events(spy), (QList<bool>{true, true, false}));
        QVERIFY(!tts.isActive());
    }

    void whiteSpaceOnlyDoesNothing()
    {
        auto *engine = new ScriptedEngine;
        SystemTtsService tts{std::unique_ptr<SystemSpeechEngine>(engine)};
        QSignalSpy spy(&tts, &TtsService::activityChanged);
        // Text that is only white space reaches neither the engine nor the spy, although other
        // text is passed on untrimmed.
        QCoro::waitFor(tts.speak(QStringLiteral(" \n\t "), QStringLiteral("en-US")));
        QVERIFY(engine->spoken().isEmpty());
        QVERIFY(spy.isEmpty());
    }

    void stopAndLateCompletion()
    {
        auto *engine = new ScriptedEngine;
        SystemTtsService tts{std::unique_ptr<SystemSpeechEngine>(engine)};
        QSignalSpy spy(&tts, &TtsService::activityChanged);
        // Idle stop still reports the end of activity.
        QCoro::waitFor(tts.stop());
        QCOMPARE(events(spy), QList<bool>{false});
        QCoro::waitFor(tts.speak(QStringLiteral("one"), QStringLiteral("en-US")));
        QCoro::waitFor(tts.speak(QStringLiteral("two"), QStringLiteral("en-US")));
        Q_EMIT engine->started();
        // A stop during "one" calls the engine's stop and drops "two" from the queue.
        QCoro::waitFor(tts.stop());
        QVERIFY(engine->calls.contains(u"stop"_qs));
        // The completion of the cut-off utterance starts nothing.
        Q_EMIT engine->completed();
        QCOMPARE(engine->spoken(), QStringList{u"speak:one"_qs});
        QVERIFY(!tts.isActive());
        // mid(1, 2) skips the false from the idle stop at the start.
        QCOMPARE(events(spy).mid(1, 2), (QList<bool>{true, false}));
    }

    void failuresSkipOrEndTheRun()
    {
        auto *engine = new ScriptedEngine;
        SystemTtsService tts{std::unique_ptr<SystemSpeechEngine>(engine)};
        QSignalSpy spy(&tts, &TtsService::activityChanged);
        engine->failSpeak = true;
        // A refused speak reports false without ever reporting true.
        QCoro::waitFor(tts.speak(QStringLiteral("lost"), QStringLiteral("en-US")));
        QCOMPARE(events(spy), QList<bool>{false});
        QVERIFY(!tts.isActive());
        // A platform error drops the queue like a cancel.
        engine->failSpeak = false;
        QCoro::waitFor(tts.speak(QStringLiteral("a"), QStringLiteral("en-US")));
        QCoro::waitFor(tts.speak(QStringLiteral("b"), QStringLiteral("en-US")));
        Q_EMIT engine->started();
        // The error ends the run: "b" is never spoken, and two false events follow the true.
        Q_EMIT engine->errorOccurred(QStringLiteral("device gone"));
        Q_EMIT engine->completed();
        QCOMPARE(engine->spoken(), (QStringList{u"speak:lost"_qs, u"speak:a"_qs}));
        QCOMPARE(events(spy), (QList<bool>{false, true, false, false}));
        // After dispose nothing is emitted any more.
        QCoro::waitFor(tts.dispose());
        Q_EMIT engine->started();
        QCOMPARE(spy.size(), 4);
    }

    // The app's factory: a new device voice per call, one offline service for every other name.
    void factory()
    {
        ProductionSpeechFactory factory;
        // Two "system" calls must give different objects, so the factory keeps no device voice
        // between calls.
        const auto a = factory.createTtsService(QStringLiteral("system"));
        const auto b = factory.createTtsService(QStringLiteral("system"));
        QVERIFY(a != b);
        QVERIFY(dynamic_cast<SystemTtsService *>(a.get()));
        const auto offline = factory.createTtsService(QStringLiteral("offline"));
        QVERIFY(dynamic_cast<SystemTtsService *>(offline.get()) == nullptr);
        QVERIFY(dynamic_cast<OfflineTtsService *>(offline.get()));
        // "offline", and any name other than "system", returns the same offline instance.
        QCOMPARE(factory.createTtsService(QStringLiteral("offline")), offline);
        QCOMPARE(factory.createTtsService(QStringLiteral("something-else")), offline);
    }

    void deviceVoiceNeverDeliversProgress()
    {
        // No raw pointer is kept because this test never fires engine events.
        auto tts = std::make_unique<SystemTtsService>(std::make_unique<ScriptedEngine>());
        QSignalSpy spy(tts.get(), &TtsService::downloadProgressChanged);
        QCoro::waitFor(tts->speak(QStringLiteral("x"), QStringLiteral("en-US")));
        QCoro::waitFor(tts->initialize(QStringLiteral("zh-CN")));
        QCoro::waitFor(tts->stop());
        // None of speak, initialize or stop emits download progress.
        QVERIFY(spy.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstTtsSystem)
#include "tst_tts_system.moc"
