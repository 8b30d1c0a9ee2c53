/*
 * Drives the platform speech engine as a queue of utterances. speak appends an item and, when
 * nothing is speaking, _playNextItem hands the first one to the engine; each completion event
 * pulls the next one. Cancel events, error events and stop empty the queue. _speaking and
 * _cancelled are the state that the public calls and the engine's signals share, and every
 * activity report goes through _emitActivity, which is silent once dispose has run.
 */
#include "services/tts/tts_service_system.h"

#include "platform/qt_system_speech_engine.h"

TtsServiceSystemImpl::TtsServiceSystemImpl(std::unique_ptr<SystemSpeechEngine> engine, QObject *parent)
    : TtsService(parent)
    , _engine(engine ? std::move(engine) : std::make_unique<QtSystemSpeechEngine>())
{
    connect(_engine.get(), &SystemSpeechEngine::started, this, &TtsServiceSystemImpl::_onStart);
    connect(_engine.get(), &SystemSpeechEngine::completed, this, &TtsServiceSystemImpl::_onCompletion);
    connect(_engine.get(), &SystemSpeechEngine::cancelled, this, &TtsServiceSystemImpl::_onCancel);
    // An engine error is handled like a cancel: the queue is dropped and activity ends.
    connect(_engine.get(), &SystemSpeechEngine::errorOccurred, this, &TtsServiceSystemImpl::_onCancel);
    // The device voice never downloads anything. Nobody can be connected yet, so no listener
    // ever sees this value.
    Q_EMIT downloadProgress(-1.0);
}

TtsServiceSystemImpl::~TtsServiceSystemImpl()
{
    // The engine's own destructor must not feed events back into a half-destroyed service.
    if (_engine)
        disconnect(_engine.get(), nullptr, this, nullptr);
}

bool TtsServiceSystemImpl::_initializeSync(const QString &language)
{
    _engine->setAwaitSpeakCompletion(false);
    _engine->setLanguage(language); // a refused language keeps the platform's current one
    _engine->setSpeechRate(_rate);
    _engine->setPitch(_pitch);
    // _initializeSync always returns true, so in _playNextItem the outcome of an item depends only
    // on the engine's speak.
    _initialised = true;
    return true;
}

QCoro::Task<void> TtsServiceSystemImpl::initialize(QString language)
{
    _initializeSync(language);
    co_return;
}

QCoro::Task<void> TtsServiceSystemImpl::speak(QString text, QString language)
{
    // Blank or whitespace-only text changes neither the queue nor the activity state.
    if (text.trimmed().isEmpty())
        co_return;
    // A new speak clears an earlier cancel; otherwise the item would be dropped at once by
    // _playNextItem.
    _cancelled = false;
    _queue.append({text, language});
    // While an utterance is playing, the item only waits; the completion event of the current
    // utterance reaches it.
    if (!_speaking) {
        _speaking = true;
        _playNextItem();
    }
    co_return;
}

void TtsServiceSystemImpl::_playNextItem()
{
    // A failed item is skipped; a loop rather than recursion keeps a long run of failures flat.
    for (;;) {
        if (_cancelled || _queue.isEmpty()) {
            _finish();
            return;
        }
        const _SystemTtsItem item = _queue.takeFirst();
        // The language is set for each item, because items in one queue may ask for different
        // languages.
        _engine->setLanguage(item.language);
        bool ok = _initialised || _initializeSync(item.language);
        ok = ok && _engine->speak(item.text);
        if (ok)
            return;
        // Example: with queue [a, b], if the engine refuses a then b is tried; if b is refused
        // too, the queue is empty and the run finishes.
        if (_queue.isEmpty() || _cancelled) {
            _finish();
            return;
        }
    }
}

void TtsServiceSystemImpl::_onStart()
{
    _emitActivity(true);
}

void TtsServiceSystemImpl::_onCompletion()
{
    if (!_cancelled && !_queue.isEmpty())
        _playNextItem();
    else
        _finish();
}

void TtsServiceSystemImpl::_onCancel()
{
    // Unlike _finish, this leaves _cancelled set, so a later completion does not start anything
    // until the next speak clears it.
    _cancelled = true;
    _queue.clear();
    _speaking = false;
    _emitActivity(false);
}

void TtsServiceSystemImpl::_finish()
{
    _speaking = false;
    _cancelled = false;
    _emitActivity(false);
}

QCoro::Task<void> TtsServiceSystemImpl::stop()
{
    // _cancelled is set before the engine is stopped, so a completion event raised during the stop
    // ends the run instead of starting the next item.
    _cancelled = true;
    _engine->stop();
    _queue.clear();
    _speaking = false;
    _emitActivity(false);
    co_return;
}

void TtsServiceSystemImpl::setRate(double rate)
{
    _rate = rate;
    _engine->setSpeechRate(rate);
}

void TtsServiceSystemImpl::setPitch(double pitch)
{
    _pitch = pitch;
    _engine->setPitch(pitch);
}

QCoro::Task<void> TtsServiceSystemImpl::dispose()
{
    _engine->stop();
    // After this, activity changes are no longer emitted; the queue and _speaking are left as they
    // are.
    _closed = true;
    co_return;
}

void TtsServiceSystemImpl::_emitActivity(bool active)
{
    if (!_closed)
        Q_EMIT onActivity(active);
}
