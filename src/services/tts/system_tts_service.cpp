/*
 * Drives the platform speech engine through a first-in, first-out queue of utterances: speak
 * appends and, when no run is going, starts playNextItem, which hands items to the engine one at a
 * time until one is accepted. The engine's completed event pulls the next item, while its
 * cancelled and error events and stop all empty the queue and end the run. m_cancelled keeps new
 * items from starting after a cancel, m_speaking marks a run in progress, and every activity
 * report passes through emitActivity, which goes silent once dispose has set m_closed.
 */
#include "services/tts/system_tts_service.h"

SystemTtsService::SystemTtsService(std::unique_ptr<SystemSpeechEngine> engine, QObject *parent)
    : TtsService(parent)
    , m_engine(std::move(engine))
{
    connect(m_engine.get(), &SystemSpeechEngine::started, this, &SystemTtsService::onStart);
    connect(m_engine.get(), &SystemSpeechEngine::completed, this, &SystemTtsService::onCompletion);
    connect(m_engine.get(), &SystemSpeechEngine::cancelled, this, &SystemTtsService::onCancel);
    connect(m_engine.get(), &SystemSpeechEngine::errorOccurred, this, &SystemTtsService::onCancel);
    // The device voice never downloads anything. Nobody can be connected yet, so no listener
    // ever sees this value.
    Q_EMIT downloadProgressChanged(-1.0);
}

SystemTtsService::~SystemTtsService()
{
    // The engine's own destructor must not feed events back into a half-destroyed service.
    if (m_engine)
        disconnect(m_engine.get(), nullptr, this, nullptr);
}

bool SystemTtsService::initializeSync(const QString &language)
{
    m_engine->setAwaitSpeakCompletion(false);
    m_engine->setLanguage(language); // a refused language keeps the platform's current one
    m_engine->setSpeechRate(m_rate);
    m_engine->setPitch(m_pitch);
    m_initialised = true;
    return true;
}

QCoro::Task<void> SystemTtsService::initialize(QString language)
{
    initializeSync(language);
    co_return;
}

QCoro::Task<void> SystemTtsService::speak(QString text, QString language)
{
    if (text.trimmed().isEmpty())
        co_return;
    // A new speak clears an earlier cancel, so speaking after a stop starts a fresh run.
    m_cancelled = false;
    m_queue.append({text, language});
    // When a run is already going, the new item is reached through onCompletion once the current
    // utterance ends.
    if (!m_speaking) {
        m_speaking = true;
        playNextItem();
    }
    co_return;
}

void SystemTtsService::playNextItem()
{
    // A failed item is skipped; a loop rather than recursion keeps a long run of failures flat.
    for (;;) {
        if (m_cancelled || m_queue.isEmpty()) {
            finish();
            return;
        }
        const QueuedUtterance item = m_queue.takeFirst();
        m_engine->setLanguage(item.language);
        // Applies the settings lazily when initialize was never called; initializeSync always
        // returns true, so only the engine's speak result can make ok false.
        bool ok = m_initialised || initializeSync(item.language);
        ok = ok && m_engine->speak(item.text);
        if (ok)
            return;
        // The engine refused this item: the loop moves on to the next one, or ends the run when
        // nothing usable is left.
        if (m_queue.isEmpty() || m_cancelled) {
            finish();
            return;
        }
    }
}

void SystemTtsService::onStart()
{
    emitActivity(true);
}

void SystemTtsService::onCompletion()
{
    // Completion of the last item, or of one interrupted by a cancel, ends the run.
    if (!m_cancelled && !m_queue.isEmpty())
        playNextItem();
    else
        finish();
}

// Errors are routed here as well, so one failed utterance discards the whole queue.
void SystemTtsService::onCancel()
{
    m_cancelled = true;
    m_queue.clear();
    m_speaking = false;
    emitActivity(false);
}

void SystemTtsService::finish()
{
    m_speaking = false;
    // Clearing the flag here lets a later run start even if it was set during this one.
    m_cancelled = false;
    emitActivity(false);
}

QCoro::Task<void> SystemTtsService::stop()
{
    m_cancelled = true;
    // m_cancelled is set first, so a completed event raised by the engine for the interrupted
    // utterance ends the run instead of starting the next item.
    m_engine->stop();
    m_queue.clear();
    m_speaking = false;
    emitActivity(false);
    co_return;
}

void SystemTtsService::setRate(double rate)
{
    m_rate = rate;
    m_engine->setSpeechRate(rate);
}

void SystemTtsService::setPitch(double pitch)
{
    m_pitch = pitch;
    m_engine->setPitch(pitch);
}

QCoro::Task<void> SystemTtsService::dispose()
{
    m_engine->stop();
    // The queue is left as it is; m_closed only silences activity reports from here on.
    m_closed = true;
    co_return;
}

void SystemTtsService::emitActivity(bool active)
{
    if (!m_closed)
        Q_EMIT activityChanged(active);
}
