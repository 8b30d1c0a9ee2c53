/*
 * Drives the training screen: start() builds the practice socket and the speech services,
 * initServices asks once per process whether offline models may be downloaded, then opens the
 * socket and begins a round. Server messages update token usage, then restart a lost session, turn
 * cards into conversation rows, or show and speak the tutor's text, while ASR and TTS events go to
 * the turn-taking object. Every awaited step checks an alive guard, so nothing of a disposed
 * screen is touched. Returning from the settings or question-bank page re-reads stored values and
 * may restart the round.
 */
#include "screens/training/training_controller.h"

#include "platform/clock.h"
#include "protocol/practice_card.h"
#include "protocol/practice_message.h"
#include "protocol/wire_format_error.h"
#include "screens/training/training_environment.h"
#include "screens/training/turn_rules.h"
#include "services/asr/asr_service_interface.h"
#include "services/models/model_download_service.h"
#include "services/socket_state_notifier.h"
#include "services/speech_service_factory.h"
#include "services/training_socket_service.h"
#include "services/tts/tts_service_interface.h"

#include <QElapsedTimer>

#include <exception>

namespace {
// Rethrows to learn the kind: a std::exception adds its what() text, anything else gives the bare
// prefix.
QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QStringLiteral("Exception: ") + QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Exception");
    }
}

// Returns the card's "type" string; a non-object, a missing key or a non-string type gives "",
// which matches no card kind.
QString cardType(const nlohmann::json &card)
{
    if (!card.is_object())
        return QString();
    const auto it = card.find("type");
    if (it == card.end() || !it->is_string())
        return QString();
    return QString::fromStdString(it->get<std::string>());
}
} // namespace

// The default constructor uses the shared environment instance.
TrainingController::TrainingController(QObject *parent) : TrainingController(TrainingEnvironment::instance(), parent) {}

// The environment may be null: the clock then falls back to the system clock, and start() refuses
// to run.
TrainingController::TrainingController(TrainingEnvironment *environment, QObject *parent)
    : ScreenController(parent)
    , m_env(environment)
    , m_clock(environment && environment->clock ? environment->clock : Clock::system())
    , m_turn(*this)
{
}

TrainingController::~TrainingController()
{
    // dispose() returns early when already disposed, so an earlier explicit call is harmless here.
    dispose();
}

void TrainingController::setWsUrl(const QString &url)
{
    // An equal URL emits nothing; the URL is read only when start() builds the socket.
    if (url == m_wsUrl)
        return;
    m_wsUrl = url;
    Q_EMIT wsUrlChanged();
}

QString TrainingController::connectionState() const
{
    // Before start() there is no notifier, so the state reads as disconnected.
    if (!m_connectionNotifier)
        return QStringLiteral("disconnected");
    switch (m_connectionNotifier->value()) {
    case SocketState::connected:
        return QStringLiteral("connected");
    case SocketState::connecting:
        return QStringLiteral("connecting");
    case SocketState::disconnected:
        return QStringLiteral("disconnected");
    case SocketState::error:
        return QStringLiteral("error");
    }
    // Reached only by a value outside the enum.
    return QString();
}

qint64 TrainingController::nowMs() const
{
    // The environment's clock function wins; otherwise a process-wide timer started on first call
    // gives milliseconds since then, not wall time.
    if (m_env && m_env->now)
        return m_env->now();
    static QElapsedTimer monotonic = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return monotonic.elapsed();
}

void TrainingController::showNotice(const QString &text, int durationMs)
{
    // Notices after disposal are dropped.
    if (!isDisposed())
        notice(text, durationMs);
}

QString TrainingController::questionBankToken() const
{
    // No environment or no token function gives an empty token.
    return m_env && m_env->token ? m_env->token() : QString();
}

// Opening the screen.

void TrainingController::start()
{
    // Runs once, and only with an environment that has a speech factory; otherwise m_started stays
    // false and initServices also does nothing.
    if (m_started || isDisposed() || !m_env || !m_env->speech)
        return;
    m_started = true;
    initState();
}

void TrainingController::initState()
{
    // The socket takes m_wsUrl and the token as they are now; the TTS made here is an offline one
    // until setupTts replaces it with the stored engine.
    m_socket = std::make_unique<TrainingSocketService>(m_wsUrl, questionBankToken(), m_env->clock);
    m_asr = m_env->speech->createAsrService();
    m_tts = m_env->speech->createTtsService(QStringLiteral("offline"));
    m_connectionNotifier = std::make_unique<SocketStateNotifier>(m_socket.get());
    connect(m_connectionNotifier.get(), &SocketStateNotifier::valueChanged, this,
            &TrainingController::connectionStateChanged);
    connect(m_socket.get(), &TrainingSocketService::messageReceived, this, &TrainingController::onServerMessage);
    connect(m_socket.get(), &TrainingSocketService::stateChanged, this, &TrainingController::onStateChange);
    // ASR events go straight to turn-taking; only download progress is handled here.
    connect(m_asr.get(), &AsrService::errorOccurred, &m_turn, &TurnTaking::onAsrError);
    connect(m_asr.get(), &AsrService::resultReady, &m_turn, &TurnTaking::onAsrResult);
    connect(m_asr.get(), &AsrService::levelChanged, &m_turn, &TurnTaking::onVoiceLevel);
    connect(m_asr.get(), &AsrService::downloadProgressChanged, this,
            [this](double value) { onModelDownloadProgress(QStringLiteral("语音识别"), value); });
    // Emitted so QML re-reads the state now that the notifier exists.
    Q_EMIT connectionStateChanged();
    // Not awaited: the task runs to its first wait and carries on by itself.
    initServices();
}

QCoro::Task<> TrainingController::initServices()
{
    // Guards against a second run and against a call before start().
    if (m_servicesStarted || !m_started)
        co_return;
    m_servicesStarted = true;
    const AliveGuard alive = aliveGuard();
    const QString engine = m_settings.loadTtsEngine();
    // The decision lives in the environment, so once set it is reused without asking again.
    if (!m_env->modelDownloadDecision) {
        PendingModelBytes pending;
        if (m_env->pendingModelBytes) {
            auto checking = m_env->pendingModelBytes(engine);
            pending = co_await checking;
            if (!alive)
                co_return;
        }
        bool decision = true;
        // Only when some model bytes are pending is the user asked; otherwise downloads count as
        // allowed.
        if (pending.asr != 0 || pending.tts != 0) {
            auto asking = confirmModelDownload(pending.asr, pending.tts);
            decision = co_await asking;
            if (!alive)
                co_return;
        }
        // The question is not asked again in this process, whatever happens to this screen.
        m_env->modelDownloadDecision = decision;
    }
    // Set before the ASR and TTS set-up below.
    downloadAllowed = *m_env->modelDownloadDecision;
    auto initializing = m_asr->initialize();
    co_await initializing;
    if (!alive)
        co_return;
    // Replaces the offline placeholder with the stored engine.
    auto settingUp = setupTts(engine);
    co_await settingUp;
    if (!alive)
        co_return;
    setShowCards(m_settings.loadShowQuestionCards());
    m_llmLevel = m_settings.loadLlmLevel();
    m_socket->setLevel(m_llmLevel);
    const QString url = m_settings.loadWsUrl();
    // The socket is moved only when the stored URL differs from the one it was built with.
    if (url != m_socket->baseUrl())
        m_socket->setBaseUrl(url);
    m_socket->enableAutoReconnect();
    // A failed open shows a notice and ends here, so no round begins from this call.
    try {
        auto opening = m_socket->open();
        co_await opening;
    } catch (...) {
        if (alive)
            showNotice(QStringLiteral("连接失败：") + errorText(std::current_exception()));
        co_return;
    }
    if (!alive)
        co_return;
    // Not awaited; the round runs on by itself.
    beginSession();
}

QCoro::Task<bool> TrainingController::confirmModelDownload(qint64 asrBytes, qint64 ttsBytes)
{
    // No dialog host or a disposed screen counts as a refusal.
    if (isDisposed() || !dialogs())
        co_return false;
    const AliveGuard alive = aliveGuard();
    auto asking = dialogs()->confirm(QStringLiteral("下载离线语音模型"), turnrules::modelDownloadText(asrBytes, ttsBytes),
                                     QStringLiteral("立即下载"), QStringLiteral("以后再说"));
    const bool answer = co_await asking;
    // An answer given after the screen closed counts as no.
    co_return alive && answer;
}

QCoro::Task<> TrainingController::setupTts(QString engine)
{
    const AliveGuard alive = aliveGuard();
    // The old service's subscriptions are cut first, so its signals stop reaching turn-taking.
    for (const QMetaObject::Connection &connection : std::as_const(m_ttsSubscriptions))
        disconnect(connection);
    m_ttsSubscriptions.clear();
    std::shared_ptr<TtsService> service = m_env->speech->createTtsService(engine);
    // The old service is disposed only when the factory returns a different object; the same
    // object is kept and initialised again.
    if (service != m_tts && m_tts) {
        std::shared_ptr<TtsService> old = m_tts;
        auto disposing = old->dispose();
        co_await disposing;
        if (!alive)
            co_return;
    }
    // Recorded and subscribed before initialize, so activity and progress during set-up already
    // reach turn-taking and the indicator.
    m_ttsEngine = engine;
    m_tts = service;
    m_ttsSubscriptions << connect(m_tts.get(), &TtsService::activityChanged, &m_turn, &TurnTaking::onTtsActivity);
    m_ttsSubscriptions << connect(m_tts.get(), &TtsService::downloadProgressChanged, this,
                                  [this](double value) { onModelDownloadProgress(QStringLiteral("语音合成"), value); });
    auto initializing = service->initialize(QStringLiteral("zh-CN"));
    co_await initializing;
    if (!alive)
        co_return;
    // Stored rate and pitch are applied once the engine is initialised.
    service->setRate(m_settings.loadTtsRate());
    service->setPitch(m_settings.loadTtsPitch());
}

void TrainingController::onModelDownloadProgress(const QString &label, double value)
{
    if (isDisposed())
        return;
    // A non-negative value or NaN is shown with its label; a negative one hides the indicator,
    // e.g. 0.4 shows, -1 hides.
    if (value >= 0 || std::isnan(value)) {
        m_downloadProgress = value;
        m_downloadLabel = label;
    } else {
        m_downloadProgress.reset();
        m_downloadLabel.clear();
    }
    Q_EMIT downloadChanged();
}

void TrainingController::setShowCards(bool show)
{
    // No signal when unchanged.
    if (show == m_showCards)
        return;
    m_showCards = show;
    Q_EMIT showCardsChanged();
}

QCoro::Task<QuestionBankList> TrainingController::listBanks()
{
    // Callers catch this: beginSession starts without the figures, openLibraryManagementTask keeps
    // the round.
    if (!m_env->listBanks)
        throw std::runtime_error("no question bank client");
    // The endpoint and token are read now, as the request is made.
    const QString url = m_socket->baseUrl();
    const QString token = questionBankToken();
    auto listing = m_env->listBanks(url, token);
    co_return co_await listing;
}

QCoro::Task<> TrainingController::beginSession()
{
    if (isDisposed())
        co_return;
    const AliveGuard alive = aliveGuard();
    m_turn.setPhase(TurnTaking::Phase::booting);
    // The greeting row appears before the bank list is fetched.
    m_conversation.append(MessageItem::ofText(MessageItem::Type::text, QString::fromUtf16(greeting)));
    try {
        auto listing = listBanks();
        const QuestionBankList list = co_await listing;
        if (!alive)
            co_return;
        m_currentBankId = list.currentId;
        // Searched from last to first, so if an id repeats, the last entry's stats are used.
        for (auto it = list.banks.crbegin(); it != list.banks.crend(); ++it) {
            if (it->id == list.currentId) {
                m_mastery = it->stats;
                Q_EMIT masteryChanged();
                break;
            }
        }
    } catch (...) {
        // The round starts without the bank's figures.
    }
    if (!alive)
        co_return;
    // Reached whether or not the list was fetched.
    m_socket->sendStart();
}

// Server messages.

void TrainingController::onServerMessage(const PracticeMessage &message)
{
    if (isDisposed())
        return;
    try {
        // Usage may change before a malformed member throws, so the before/after comparison still
        // notifies that partial change before rethrowing.
        const TokenUsage before = m_usage;
        try {
            message.applyUsage(m_usage);
        } catch (const WireFormatError &) {
            if (!(m_usage == before))
                Q_EMIT usageChanged();
            throw;
        }
        if (!(m_usage == before))
            Q_EMIT usageChanged();
        // A session message is only a status and carries no rows.
        if (message.type() == QStringLiteral("session")) {
            onSessionStatus(message.sessionStatus());
            return;
        }
        const QString text = message.text();
        const std::vector<nlohmann::json> cards = message.cards();
        // Cards win over plain text; handleCards shows and speaks the text itself.
        if (!cards.empty()) {
            handleCards(text, cards);
            return;
        }
        if (!text.isEmpty())
            renderAndSpeakText(text);
    } catch (const WireFormatError &) {
        // A member of the wrong type: the message is abandoned where it was found.
    }
}

void TrainingController::onSessionStatus(const std::optional<QString> &status)
{
    // Only a "new" status on a reconnected socket (generation above 1) with rows already shown
    // restarts; the first connection's "new", or no status, is ignored.
    if (status != QStringLiteral("new") || m_socket->generation() <= 1 || m_conversation.isEmpty())
        return;
    resetConversation();
    showNotice(QStringLiteral("后端会话上下文已丢失，已重新开始一轮练习"), 4000);
    // Not awaited; the new round starts on its own.
    beginSession();
}

void TrainingController::resetConversation()
{
    // Clears the question, the rows and what turn-taking has gathered.
    m_currentQuestion.reset();
    m_conversation.clear();
    m_turn.clearGathered();
}

void TrainingController::handleCards(const QString &text, const std::vector<nlohmann::json> &cards)
{
    // A first pass classifies the whole batch before anything is rendered.
    bool anyQuestion = false;
    bool anyScore = false;
    for (const nlohmann::json &card : cards) {
        const QString type = cardType(card);
        anyQuestion = anyQuestion || type == QLatin1String("question");
        anyScore = anyScore || type == QLatin1String("proximity") || type == QLatin1String("mastery");
    }
    if (!text.trimmed().isEmpty())
        renderAndSpeakText(text);
    // Scores without a question end the turn: only proximity and mastery cards are shown, e.g.
    // [proximity, mastery] renders both and closes the turn window, while [proximity, question]
    // renders every card in order.
    if (anyScore && !anyQuestion) {
        for (const nlohmann::json &card : cards) {
            const QString type = cardType(card);
            if (type == QLatin1String("proximity") || type == QLatin1String("mastery"))
                renderCard(card);
        }
        // Reset after rendering, so the proximity row still quotes the question it rated.
        m_currentQuestion.reset();
        m_turn.closeTurnWindowForProcessing();
        return;
    }
    for (const nlohmann::json &card : cards)
        renderCard(card);
}

void TrainingController::renderCard(const nlohmann::json &card)
{
    const std::optional<PracticeCard> read = PracticeCard::read(card);
    // An unreadable card or a disposed screen is skipped.
    if (!read || isDisposed())
        return;
    switch (read->kind) {
    case PracticeCard::Kind::question:
        presentCard(read->question);
        break;
    case PracticeCard::Kind::proximity:
        renderProximityCard(read->proximity);
        break;
    case PracticeCard::Kind::mastery:
        m_mastery = read->mastery;
        Q_EMIT masteryChanged();
        break;
    }
}

void TrainingController::presentCard(const QuestionCard &question)
{
    // The question is remembered even with cards hidden, so scoring can still refer to it.
    m_currentQuestion = question;
    if (!m_showCards)
        return;
    MessageItem item;
    item.type = MessageItem::Type::wordCard;
    item.cardDirection = question.direction;
    item.cardEn = question.en;
    item.cardZh = question.zh;
    m_conversation.append(item);
}

void TrainingController::renderProximityCard(double score)
{
    // Clamped before use: 1.3 shows as 1.0, -0.2 as 0.
    const double s = std::clamp(score, 0.0, 1.0);
    if (!m_showCards)
        return;
    MessageItem item;
    item.type = MessageItem::Type::proximity;
    item.score = s;
    item.bandText = turnrules::bandText(s);
    if (m_currentQuestion) {
        item.answerDirection = m_currentQuestion->direction;
        item.answerEn = m_currentQuestion->en;
        item.answerZh = m_currentQuestion->zh;
    }
    m_conversation.append(item);
}

void TrainingController::renderAndSpeakText(const QString &text)
{
    // Whitespace-only text adds no row and says nothing.
    const QString t = text.trimmed();
    if (t.isEmpty())
        return;
    m_conversation.append(MessageItem::ofText(MessageItem::Type::text, t));
    // Speaking is left to turn-taking, which decides when the tutor may talk.
    m_turn.speakTutorText(t);
}

void TrainingController::onStateChange(SocketState state)
{
    // Only the error state raises a notice; the socket reconnects by itself.
    if (!isDisposed() && state == SocketState::error)
        showNotice(QStringLiteral("连接异常，正在自动重连..."), 4000);
}

void TrainingController::onTtsToggle()
{
    // Switching off stops current speech; switching on does not replay anything.
    m_ttsEnabled = !m_ttsEnabled;
    Q_EMIT ttsEnabledChanged();
    if (!m_ttsEnabled && m_tts)
        m_tts->stop();
}

// The other pages and their return paths.

void TrainingController::openSettings()
{
    // Not awaited; the task runs while the page is open.
    openSettingsTask();
}

void TrainingController::openLibraryManagement()
{
    openLibraryManagementTask();
}

QCoro::Task<> TrainingController::openSettingsTask()
{
    if (!navigator() || !m_socket || isDisposed())
        co_return;
    const AliveGuard alive = aliveGuard();
    // What the page is handed lives until it has closed.
    auto *links = new QObject(this);
    QVariantMap properties;
    if (m_env && m_env->settingsProperties)
        properties = m_env->settingsProperties(*m_socket, links);
    // The await ends when the settings page closes.
    auto pushing = navigator()->push(QStringLiteral("settings"), properties);
    co_await pushing;
    if (!alive)
        co_return;
    links->deleteLater();
    // Stored values are read again because the settings page saves its own changes.
    const QString url = m_settings.loadWsUrl();
    const QString level = m_settings.loadLlmLevel();
    const bool levelChanged = level != m_llmLevel;
    m_llmLevel = level;
    const bool urlChanged = url != m_socket->baseUrl();
    try {
        // A URL change also carries the level, set first, so one move covers both; a level alone
        // uses updateLevel.
        if (urlChanged) {
            m_socket->setLevel(level);
            auto moving = m_socket->updateBaseUrl(url);
            co_await moving;
        } else if (levelChanged) {
            auto moving = m_socket->updateLevel(level);
            co_await moving;
        }
    } catch (...) {
        // The socket reports the failure and retries by itself.
    }
    if (!alive)
        co_return;
    setShowCards(m_settings.loadShowQuestionCards());
    // A new level restarts the round: rows, question and bank id go, then a new session begins;
    // gathered turn data is not cleared here.
    if (levelChanged) {
        m_conversation.clear();
        m_currentQuestion.reset();
        m_currentBankId = 0;
        m_turn.setPhase(TurnTaking::Phase::booting);
        beginSession();
    }
    const QString engine = m_settings.loadTtsEngine();
    // The same engine only gets new rate and pitch; another engine is fully set up again.
    if (engine == m_ttsEngine) {
        m_tts->setRate(m_settings.loadTtsRate());
        m_tts->setPitch(m_settings.loadTtsPitch());
    } else {
        auto settingUp = setupTts(engine);
        co_await settingUp;
    }
}

QCoro::Task<> TrainingController::openLibraryManagementTask()
{
    if (!navigator() || !m_socket || isDisposed())
        co_return;
    const AliveGuard alive = aliveGuard();
    // Kept to detect whether the bank was switched on that page.
    const qint64 previous = m_currentBankId;
    QVariantMap properties;
    properties.insert(QStringLiteral("wsUrl"), m_socket->baseUrl());
    properties.insert(QStringLiteral("token"), questionBankToken());
    auto pushing = navigator()->push(QStringLiteral("questionBanks"), properties);
    co_await pushing;
    if (!alive)
        co_return;
    QuestionBankList list;
    try {
        auto listing = listBanks();
        list = co_await listing;
    } catch (...) {
        // If the list cannot be read, the current round is kept.
        co_return;
    }
    // An unchanged bank leaves the round as it is.
    if (!alive || list.currentId == previous)
        co_return;
    m_currentBankId = list.currentId;
    resetConversation();
    beginSession();
}

void TrainingController::dispose()
{
    if (isDisposed())
        return;
    // The base is disposed first so isDisposed() is already true for any callback fired during
    // teardown.
    ScreenController::dispose();
    m_turn.dispose();
    for (const QMetaObject::Connection &connection : std::as_const(m_ttsSubscriptions))
        disconnect(connection);
    m_ttsSubscriptions.clear();
    if (m_socket) {
        // The socket is disposed before its signals to this controller are cut.
        m_socket->dispose();
        disconnect(m_socket.get(), nullptr, this, nullptr);
    }
    if (m_asr) {
        // Every connection from the ASR service is cut before disposing it, so its last signals
        // reach no one.
        disconnect(m_asr.get(), nullptr, nullptr, nullptr);
        m_asr->dispose();
    }
    if (m_tts)
        m_tts->dispose();
    // Destroyed last; connectionState then reads disconnected.
    m_connectionNotifier.reset();
}
