/*
 * Runs the answer turns of the practice conversation as three phases. Input is accepted only in
 * awaitingAnswer while unlocked, or at any time while the debug window is forced open. Tutor text
 * is spoken first, and the window opens when the synthesiser goes idle or when afterSpeechMs runs
 * out, whichever comes first. Typed text, push-to-talk results and voice-mode results collect in
 * m_bufferedText and show as a pending row. A flush timer then turns that row into a user row,
 * sends it over the socket and moves to processing with input locked; the lock lifts after
 * lockReleaseMs or when the mic picks up speech after a quiet spell. Every coroutine holds an
 * AliveGuard and stops once dispose has ended the lifetime.
 */
#include "screens/training/turn_taking.h"

#include "platform/clock.h"
#include "screens/training/training_controller.h"
#include "screens/training/turn_rules.h"
#include "services/asr/asr_service_interface.h"
#include "services/training_socket_service.h"
#include "services/tts/tts_service_interface.h"

#include <cmath>

namespace {
// Shown whenever the recogniser fails to start listening.
const QString notAvailableNotice = QStringLiteral("语音识别不可用，请使用下方文字输入框作答");
// Onset detection: a level below 0.06 is quiet. 300 ms of quiet followed by 150 ms of sound lifts
// the input lock, and samples more than 500 ms apart are ignored.
constexpr double onsetThreshold = 0.06;
constexpr qint64 onsetQuietMs = 300;
constexpr qint64 onsetLoudMs = 150;
constexpr qint64 onsetMaxGapMs = 500;
// The pause before the mic is reopened after speech, and the wait between the two start attempts.
constexpr int restartPauseMs = 400;
constexpr int restartRetryMs = 300;
} // namespace

// The controller holds this object as a member, so the reference stays valid for this object's
// whole life.
TurnTaking::TurnTaking(TrainingController &controller) : m_controller(controller) {}

TurnTaking::~TurnTaking()
{
    // Ending the lifetime twice is harmless, because dispose returns early once it has ended.
    dispose();
}

QString TurnTaking::phaseName() const
{
    switch (m_phase) {
    case Phase::booting:
        return QStringLiteral("booting");
    case Phase::awaitingAnswer:
        return QStringLiteral("awaitingAnswer");
    case Phase::processing:
        return QStringLiteral("processing");
    }
    // Reached only for a value outside the three enumerators.
    return QString();
}

bool TurnTaking::speaking() const
{
    TtsService *tts = m_controller.tts();
    // False when no synthesiser exists.
    return tts && tts->isActive();
}

QString TurnTaking::turnHint() const
{
    // No hint under exactly the condition in which submitToStage1 accepts input.
    if (m_inputWindowForced || (m_phase == Phase::awaitingAnswer && !m_inputLocked))
        return QString();
    if (m_phase == Phase::booting)
        return QStringLiteral("准备中，稍候…");
    if (speaking())
        return QStringLiteral("老师正在说，请听完后作答…");
    return QStringLiteral("老师思考中，请稍候…");
}

ClockTimer *TurnTaking::makeTimer(bool singleShot)
{
    // Timers come from the controller's Clock and are parented to this object, so they run on the
    // environment's clock and are deleted along with it.
    ClockTimer *timer = m_controller.clock()->createTimer(this);
    timer->setSingleShot(singleShot);
    return timer;
}

void TurnTaking::startTimer(ClockTimer *timer, int ms)
{
    // Stopping first makes each call restart the full countdown.
    timer->stop();
    timer->start(ms);
}

QCoro::Task<> TurnTaking::delay(int ms)
{
    // The Completion is shared by the timer lambda and m_delays, so either the timeout or dispose
    // can finish the wait.
    auto done = std::make_shared<Completion<>>();
    // Drops finished waits so the list does not grow with each delay.
    std::erase_if(m_delays, [](const auto &d) { return d->isCompleted(); });
    m_delays.push_back(done);
    ClockTimer *timer = makeTimer(true);
    // The timer is the context object, so the connection goes away when deleteLater removes the
    // timer.
    connect(timer, &ClockTimer::timeout, timer, [done, timer] {
        timer->deleteLater();
        done->complete();
    });
    timer->start(ms);
    auto waiting = done->wait();
    // Resumes either on timeout or early from dispose; callers must check their AliveGuard
    // afterwards.
    co_await waiting;
}

void TurnTaking::dispose()
{
    // Only the first call does anything.
    if (m_lifetime.isEnded())
        return;
    m_lifetime.end();
    // Timers are created lazily, so any of them can still be null here.
    for (ClockTimer *timer : {m_flushTimer, m_lockReleaseTimer, m_afterSpeechTimer, m_voiceWatchdog}) {
        if (timer)
            timer->stop();
    }
    // The waits end now; their coroutines see the ended lifetime and stop.
    std::vector<std::shared_ptr<Completion<>>> delays;
    // Swapped out before completing, so anything a resumed coroutine does to m_delays cannot touch
    // the vector being iterated.
    delays.swap(m_delays);
    for (const auto &done : delays)
        done->complete();
}

void TurnTaking::setPhase(Phase phase)
{
    m_phase = phase;
    Q_EMIT changed();
}

void TurnTaking::clearGathered()
{
    m_liveText.clear();
    m_bufferedText.clear();
    Q_EMIT changed();
}

// The turn window.

void TurnTaking::openTurnWindowIfReady()
{
    // Nothing opens before the first question card arrives; if the window is already open, the
    // lock and onset state are left as they are.
    if (!m_controller.currentQuestion() || m_phase == Phase::awaitingAnswer)
        return;
    m_inputLocked = false;
    if (m_lockReleaseTimer)
        m_lockReleaseTimer->stop();
    resetOnset();
    m_phase = Phase::awaitingAnswer;
    Q_EMIT changed();
}

void TurnTaking::closeTurnWindowForProcessing()
{
    if (m_phase == Phase::processing)
        return;
    m_phase = Phase::processing;
    Q_EMIT changed();
}

void TurnTaking::speakTutorText(const QString &text)
{
    TtsService *tts = m_controller.tts();
    if (m_controller.ttsEnabled() && tts) {
        // Picks the voice from the text: for example, "Good morning" has far more than a third
        // ASCII letters, so it gets en-US.
        const QString language = turnrules::isLikelyEnglish(text) ? QStringLiteral("en-US") : QStringLiteral("zh-CN");
        tts->speak(text, language);
        // Two paths reopen the window, onTtsActivity(false) and the afterSpeech timer; whichever
        // fires second finds the phase already awaitingAnswer and does nothing.
        m_awaitingSpeechEnd = true;
        scheduleOpenWindowAfterSpeech();
    } else {
        // With speech off or no synthesiser, the window opens at once.
        openTurnWindowIfReady();
    }
}

void TurnTaking::scheduleOpenWindowAfterSpeech()
{
    if (!m_afterSpeechTimer) {
        m_afterSpeechTimer = makeTimer(true);
        connect(m_afterSpeechTimer, &ClockTimer::timeout, this, [this] {
            if (m_lifetime.isEnded())
                return;
            m_awaitingSpeechEnd = false;
            openTurnWindowIfReady();
        });
    }
    // A new utterance restarts the full afterSpeechMs countdown.
    startTimer(m_afterSpeechTimer, afterSpeechMs);
}

void TurnTaking::onTtsActivity(bool active)
{
    if (m_lifetime.isEnded())
        return;
    // Emitted on every activity change so that turnHint, which depends on speaking(), refreshes.
    Q_EMIT changed();
    if (!active && m_awaitingSpeechEnd) {
        m_awaitingSpeechEnd = false;
        openTurnWindowIfReady();
    }
    // Only voice mode pauses the recogniser while the tutor speaks and restarts it afterwards.
    if (!m_voiceMode)
        return;
    AsrService *asr = m_controller.asr();
    if (!asr)
        return;
    if (active) {
        if (asr->isListening())
            stopListeningWhileSpeaking();
    } else if (!asr->isListening()) {
        restartAfterSpeech();
    }
}

QCoro::Task<> TurnTaking::stopListeningWhileSpeaking()
{
    auto stopping = m_controller.asr()->stopListening();
    co_await stopping;
}

QCoro::Task<> TurnTaking::restartAfterSpeech()
{
    const AliveGuard alive = m_lifetime.guard();
    auto pause = delay(restartPauseMs);
    co_await pause;
    if (!alive)
        co_return;
    // Rechecked after the pause, because speech or a toggle may have happened during it.
    const auto stillQuiet = [this] {
        AsrService *asr = m_controller.asr();
        return m_voiceMode && !speaking() && asr && !asr->isListening();
    };
    if (!stillQuiet())
        co_return;
    // Two start attempts with a 300 ms wait after each; if both fail, the notice appears, and the
    // watchdog goes on retrying every watchdogMs.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto starting = m_controller.asr()->startListening();
        co_await starting;
        if (!alive)
            co_return;
        if (m_controller.asr()->isListening())
            co_return;
        auto retry = delay(restartRetryMs);
        co_await retry;
        if (!alive || !m_voiceMode || speaking())
            co_return;
    }
    m_controller.showNotice(QStringLiteral("麦克风恢复失败，正在自动重试…"), 4000);
}

void TurnTaking::onSkipSpeech()
{
    // Skipping cancels both the speech and the pending afterSpeech timer before opening the
    // window.
    stopTtsForSubmission();
    openTurnWindowIfReady();
}

void TurnTaking::stopTtsForSubmission()
{
    if (m_afterSpeechTimer)
        m_afterSpeechTimer->stop();
    m_awaitingSpeechEnd = false;
    if (TtsService *tts = m_controller.tts())
        tts->stop();
}

// Gathering and sending an answer.

void TurnTaking::onUserText(const QString &text)
{
    submitToStage1(text);
}

void TurnTaking::submitToStage1(const QString &text)
{
    // Outside the input window, the text is dropped without a trace.
    if (!(m_inputWindowForced || (m_phase == Phase::awaitingAnswer && !m_inputLocked)))
        return;
    const QString t = text.trimmed();
    if (!t.isEmpty()) {
        const QString buffer = m_bufferedText.trimmed();
        m_bufferedText = buffer.isEmpty() ? t : buffer + u' ' + t;
        Q_EMIT changed();
    }
    stopTtsForSubmission();
    // With an empty buffer, this removes any pending row rather than adding one.
    upsertPendingBubble(m_bufferedText);
    if (!m_flushTimer) {
        m_flushTimer = makeTimer(true);
        connect(m_flushTimer, &ClockTimer::timeout, this, &TurnTaking::flushBufferedInput);
    }
    // Each accepted piece pushes the send back by another flushDelayMs, so quick pieces go out
    // together as one answer.
    startTimer(m_flushTimer, flushDelayMs);
}

void TurnTaking::upsertPendingBubble(const QString &text)
{
    ConversationModel &conversation = *m_controller.conversation();
    const QString t = text.trimmed();
    const MessageItem *last = conversation.last();
    // Only the last row can be the pending one; it is updated in place or removed when the text is
    // empty.
    if (last && last->type == MessageItem::Type::pending) {
        if (t.isEmpty())
            conversation.removeLast();
        else
            conversation.replaceLast(MessageItem::ofText(MessageItem::Type::pending, t));
    } else if (!t.isEmpty()) {
        conversation.append(MessageItem::ofText(MessageItem::Type::pending, t));
    }
}

void TurnTaking::flushBufferedInput()
{
    // Stopped here because this also runs directly from the voice-mode toggle, not only on
    // timeout.
    if (m_flushTimer)
        m_flushTimer->stop();
    if (m_lifetime.isEnded())
        return;
    const QString t = m_bufferedText.trimmed();
    m_bufferedText.clear();
    m_liveText.clear();
    Q_EMIT changed();
    // Unlike submitToStage1, this ignores m_inputLocked; only the phase or the forced window
    // decides whether the text is sent.
    if (t.isEmpty() || !(m_inputWindowForced || m_phase == Phase::awaitingAnswer)) {
        discardPendingBubble();
        return;
    }
    stopTtsForSubmission();
    commitPendingToUser(t);
    const QString sent = t.trimmed();
    // Without a socket, the user row is still added but nothing is sent.
    if (!sent.isEmpty() && m_controller.socket())
        m_controller.socket()->sendPractice(sent);
    m_phase = Phase::processing;
    Q_EMIT changed();
    // Input stays locked through processing until the lock-release timer fires or onset detection
    // lifts it.
    m_inputLocked = true;
    resetOnset();
    if (!m_lockReleaseTimer) {
        m_lockReleaseTimer = makeTimer(true);
        connect(m_lockReleaseTimer, &ClockTimer::timeout, this, [this] {
            if (!m_lifetime.isEnded())
                releaseInputLock();
        });
    }
    startTimer(m_lockReleaseTimer, lockReleaseMs);
    Q_EMIT changed();
}

void TurnTaking::commitPendingToUser(const QString &text)
{
    ConversationModel &conversation = *m_controller.conversation();
    const MessageItem *last = conversation.last();
    // Turns the pending row into the user's row, or appends a new one if there is no pending row.
    if (last && last->type == MessageItem::Type::pending)
        conversation.replaceLast(MessageItem::ofText(MessageItem::Type::user, text));
    else
        conversation.append(MessageItem::ofText(MessageItem::Type::user, text));
}

void TurnTaking::discardPendingBubble()
{
    ConversationModel &conversation = *m_controller.conversation();
    const MessageItem *last = conversation.last();
    if (last && last->type == MessageItem::Type::pending)
        conversation.removeLast();
    // The gathered text goes along with the row, so the next answer starts empty.
    m_bufferedText.clear();
    Q_EMIT changed();
}

void TurnTaking::releaseInputLock()
{
    // Also restarts onset tracking, so a later lock needs a fresh quiet-then-loud run.
    m_inputLocked = false;
    if (m_lockReleaseTimer)
        m_lockReleaseTimer->stop();
    resetOnset();
    Q_EMIT changed();
}

void TurnTaking::resetOnset()
{
    // Clears both runs and the last timestamp, so the next level sample counts as dt 0.
    m_quietSeen = false;
    m_quietMs = 0;
    m_loudMs = 0;
    m_lastLevelAt.reset();
}

// Push-to-talk.

void TurnTaking::onRecordStart()
{
    // The three handlers discard their tasks, which still run because QCoro tasks start eagerly.
    recordStart();
}

void TurnTaking::onRecordSend()
{
    recordSend();
}

void TurnTaking::onRecordCancel()
{
    recordCancel();
}

QCoro::Task<> TurnTaking::quietBeforeListening()
{
    const AliveGuard alive = m_lifetime.guard();
    // Silences the tutor, then waits pauseBeforeListeningMs before the mic opens.
    if (TtsService *tts = m_controller.tts()) {
        auto stopping = tts->stop();
        co_await stopping;
        if (!alive)
            co_return;
    }
    auto pause = delay(pauseBeforeListeningMs);
    co_await pause;
}

QCoro::Task<> TurnTaking::recordStart()
{
    // Ignored while in voice mode, while already recording or starting, and after dispose.
    if (m_voiceMode || m_isRecording || m_startPending || m_lifetime.isEnded())
        co_return;
    const AliveGuard alive = m_lifetime.guard();
    // Each press takes a new hold number; endHold bumps m_hold, so a mismatch after an await means
    // that this press has since been released.
    const int hold = ++m_hold;
    m_startPending = true;
    m_releaseDuringStart = Release::none;
    auto settling = quietBeforeListening();
    co_await settling;
    if (!alive)
        co_return;
    m_startPending = false;
    // A release that came in during the settling wait was only recorded by endHold, and is carried
    // out here.
    const Release release = m_releaseDuringStart;
    m_releaseDuringStart = Release::none;
    if (release != Release::none) {
        // Let go before the capture began: nothing is captured; the release takes effect now.
        applyRelease(release);
        co_return;
    }
    m_isRecording = true;
    m_liveText.clear();
    m_micLevel = 0;
    Q_EMIT changed();
    Q_EMIT micLevelChanged();
    AsrService *asr = m_controller.asr();
    auto starting = asr->startListening();
    co_await starting;
    if (!alive)
        co_return;
    // Released while startListening was still running, so the capture that has just begun is
    // cancelled.
    if (hold != m_hold || !m_isRecording) {
        // Released while the capture was being started: end it at once.
        if (asr->isListening()) {
            auto stopping = asr->cancelListening();
            co_await stopping;
        }
        co_return;
    }
    // The start failed without an error callback, so recording is undone and the learner is
    // pointed to the text input.
    if (!asr->isListening()) {
        resetRecordingState();
        m_controller.showNotice(notAvailableNotice, 3000);
    }
}

void TurnTaking::resetRecordingState()
{
    // Skipped after dispose, so no change signal is emitted then.
    if (m_lifetime.isEnded())
        return;
    m_isRecording = false;
    Q_EMIT changed();
}

QCoro::Task<> TurnTaking::recordSend()
{
    return endHold(Release::send);
}

QCoro::Task<> TurnTaking::recordCancel()
{
    return endHold(Release::cancel);
}

QCoro::Task<> TurnTaking::endHold(Release release)
{
    // Still settling, so the release is only recorded for recordStart to apply.
    if (m_startPending && !m_isRecording) {
        m_releaseDuringStart = release;
        co_return;
    }
    if (!m_isRecording)
        co_return;
    const AliveGuard alive = m_lifetime.guard();
    // Invalidates the running press, so a recordStart still awaiting its start cancels the
    // capture.
    ++m_hold;
    AsrService *asr = m_controller.asr();
    auto ending = release == Release::send ? asr->stopListening() : asr->cancelListening();
    co_await ending;
    if (!alive)
        co_return;
    resetRecordingState();
    applyRelease(release);
}

void TurnTaking::applyRelease(Release release)
{
    m_liveText.clear();
    Q_EMIT changed();
    if (release == Release::send) {
        // An empty submission adds no text, but it refreshes the pending row and restarts the
        // flush timer, so results buffered during the hold get sent.
        submitToStage1(QString());
        return;
    }
    // Cancel drops the pending row and the buffer and stops any flush that was scheduled.
    discardPendingBubble();
    if (m_flushTimer)
        m_flushTimer->stop();
}

// Recognition results and level.

void TurnTaking::onAsrResult(const AsrResult &result)
{
    if (m_lifetime.isEnded())
        return;
    // Interim results show only a placeholder, never their text.
    if (result.interim()) {
        m_liveText = QStringLiteral("识别中…");
        Q_EMIT changed();
        return;
    }
    const QString t = result.text().trimmed();
    if (result.isFinal()) {
        m_liveText.clear();
        Q_EMIT changed();
    }
    // Empty or noise-only results, such as "?!", are ignored; a final one still clears the live
    // text first.
    if (t.isEmpty() || turnrules::isAsrLowQuality(t))
        return;
    if (result.isFinal()) {
        // A hold counts as running from its press until its release has been handled.
        const bool holding = m_isRecording || m_startPending;
        // During a hold, final results are only buffered, without the flush timer, so they wait
        // for the release; in voice mode or outside a hold, they go through the normal submit
        // path.
        if (m_voiceMode || !holding) {
            submitToStage1(t);
        } else {
            m_bufferedText = m_bufferedText.isEmpty() ? t : m_bufferedText + u' ' + t;
            Q_EMIT changed();
        }
        return;
    }
    // Partial results show their text live.
    m_liveText = t;
    Q_EMIT changed();
}

void TurnTaking::onAsrError(const AsrError &error)
{
    if (m_lifetime.isEnded())
        return;
    m_controller.showNotice(QStringLiteral("语音识别错误：") + error.toString());
    // An error ends recording, but leaves voice mode and the hold counter unchanged.
    m_isRecording = false;
    Q_EMIT changed();
}

void TurnTaking::onVoiceLevel(double level)
{
    if (m_lifetime.isEnded())
        return;
    // Onset is tracked only while input is locked.
    if (m_inputLocked)
        detectInputOnset(level);
    const qint64 now = m_controller.nowMs();
    m_micLevel = level;
    // Repaints the level at most once per levelRepaintMs, while m_micLevel always holds the newest
    // value.
    if (now - m_lastLevelRepaint >= levelRepaintMs) {
        m_lastLevelRepaint = now;
        Q_EMIT micLevelChanged();
    }
}

void TurnTaking::detectInputOnset(double level)
{
    const qint64 now = m_controller.nowMs();
    // The first sample after a reset adds no time.
    const qint64 dt = m_lastLevelAt ? now - *m_lastLevelAt : 0;
    m_lastLevelAt = now;
    // A gap over 500 ms adds nothing, but the timestamp has already moved on, so the next sample
    // measures from here.
    if (dt > onsetMaxGapMs)
        return;
    // Worked example with samples every 100 ms after a reset: quiet samples at 0, 100, 200 and 300
    // ms bring m_quietMs to 300 and set m_quietSeen; loud samples at 400 and 500 ms bring m_loudMs
    // to 200, which is at least 150, so the lock lifts.
    if (level < onsetThreshold) {
        // Any quiet sample restarts the loud run.
        m_loudMs = 0;
        m_quietMs += dt;
        if (m_quietMs >= onsetQuietMs)
            m_quietSeen = true;
    } else {
        // NaN lands here too: a level that is not a number counts as voiced.
        m_quietMs = 0;
        if (m_quietSeen) {
            m_loudMs += dt;
            if (m_loudMs >= onsetLoudMs)
                releaseInputLock();
        }
    }
}

// Voice mode.

void TurnTaking::onVoiceModeToggle()
{
    voiceModeToggle();
}

QCoro::Task<> TurnTaking::voiceModeToggle()
{
    if (m_lifetime.isEnded())
        co_return;
    const AliveGuard alive = m_lifetime.guard();
    AsrService *asr = m_controller.asr();
    if (m_voiceMode) {
        // While the tutor speaks, the toggle only silences the tutor and voice mode stays on.
        if (speaking()) {
            auto stopping = m_controller.tts()->stop();
            co_await stopping;
            co_return;
        }
        stopVoiceWatchdog();
        auto stopping = asr->stopListening();
        co_await stopping;
        if (!alive)
            co_return;
        // Sends what was gathered before the buffers are cleared, so a spoken answer is not lost
        // when voice mode ends.
        flushBufferedInput();
        m_voiceMode = false;
        m_isRecording = false;
        m_bufferedText.clear();
        m_liveText.clear();
        m_micLevel = 0;
        Q_EMIT changed();
        Q_EMIT micLevelChanged();
        if (m_flushTimer)
            m_flushTimer->stop();
        if (m_lockReleaseTimer)
            m_lockReleaseTimer->stop();
        m_inputLocked = false;
        Q_EMIT changed();
        co_return;
    }
    if (m_startPending || m_isRecording)
        co_return;
    // Marked as starting, so a push-to-talk press during the settling wait is ignored.
    m_startPending = true;
    auto settling = quietBeforeListening();
    co_await settling;
    if (!alive)
        co_return;
    m_startPending = false;
    m_voiceMode = true;
    m_isRecording = true;
    m_liveText.clear();
    m_micLevel = 0;
    Q_EMIT changed();
    Q_EMIT micLevelChanged();
    if (m_flushTimer)
        m_flushTimer->stop();
    if (m_lockReleaseTimer)
        m_lockReleaseTimer->stop();
    m_inputLocked = false;
    Q_EMIT changed();
    auto starting = asr->startListening();
    co_await starting;
    if (!alive)
        co_return;
    // The recogniser did not start, so voice mode is undone and the learner is pointed to the text
    // input.
    if (!asr->isListening()) {
        auto exiting = exitVoiceModeOnError();
        co_await exiting;
        if (alive)
            m_controller.showNotice(notAvailableNotice, 3000);
        co_return;
    }
    startVoiceWatchdog();
}

QCoro::Task<> TurnTaking::exitVoiceModeOnError()
{
    stopVoiceWatchdog();
    if (m_flushTimer)
        m_flushTimer->stop();
    if (m_lockReleaseTimer)
        m_lockReleaseTimer->stop();
    m_inputLocked = false;
    // Timers and the lock are reset even after dispose; the state and conversation changes are
    // not.
    if (m_lifetime.isEnded())
        co_return;
    m_voiceMode = false;
    m_isRecording = false;
    m_bufferedText.clear();
    m_liveText.clear();
    Q_EMIT changed();
    discardPendingBubble();
}

void TurnTaking::startVoiceWatchdog()
{
    if (!m_voiceWatchdog) {
        // A repeating timer that keeps checking the mic for the whole of voice mode.
        m_voiceWatchdog = makeTimer(false);
        connect(m_voiceWatchdog, &ClockTimer::timeout, this, [this] { onWatchdogTick(); });
    }
    startTimer(m_voiceWatchdog, watchdogMs);
}

void TurnTaking::stopVoiceWatchdog()
{
    if (m_voiceWatchdog)
        m_voiceWatchdog->stop();
}

QCoro::Task<> TurnTaking::onWatchdogTick()
{
    AsrService *asr = m_controller.asr();
    // Restarts the mic only in voice mode, when the tutor is silent and the recogniser has
    // stopped.
    if (m_lifetime.isEnded() || !m_voiceMode || speaking() || !asr || asr->isListening())
        co_return;
    auto starting = asr->startListening();
    co_await starting;
}

// The forced-open window.

void TurnTaking::toggleInputWindow()
{
    toggleInputWindowTask();
}

QCoro::Task<> TurnTaking::toggleInputWindowTask()
{
    // Closing the forced window needs no confirmation.
    if (m_inputWindowForced) {
        m_inputWindowForced = false;
        Q_EMIT changed();
        co_return;
    }
    // Without a dialog host, or after dispose, the window cannot be forced open.
    DialogHost *dialogs = m_controller.dialogs();
    if (!dialogs || m_lifetime.isEnded())
        co_return;
    const AliveGuard alive = m_lifetime.guard();
    auto asking = dialogs->confirm(QStringLiteral("调试功能"), QStringLiteral("调试用功能，对话不卡死时请保持锁定。"),
                                   QStringLiteral("仍要开启"), QStringLiteral("取消"));
    const bool open = co_await asking;
    // The window opens only if the object is still alive and the learner confirmed.
    if (!alive || !open)
        co_return;
    m_inputWindowForced = true;
    Q_EMIT changed();
}
