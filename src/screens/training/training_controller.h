/*
 * Declares the QML-registered controller of the practice screen. Most properties read a member
 * directly and are refreshed through their NOTIFY signal, while the conversation model and the
 * turn-taking object are members exposed as CONSTANT pointers. The socket and speech services sit
 * behind smart pointers that start fills in. TurnTaking is built with a reference to this
 * controller and reaches those services and the clock through the public accessors. The coroutine
 * steps are public, so a test can await each one on its own instead of going through start.
 */
#pragma once

#include "protocol/mastery_stats.h"
#include "protocol/question_bank_list.h"
#include "protocol/question_card.h"
#include "protocol/token_usage.h"
#include "screens/training/conversation_model.h"
#include "screens/training/turn_taking.h"
#include "services/settings_service.h"
#include "services/socket_state.h"
#include "widgets/screen_controller.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class AsrService;
class Clock;
class PracticeMessage;
class SocketStateNotifier;
class TrainingSocketService;
class TtsService;
struct TrainingEnvironment;

// The practice conversation with the tutor: owns the socket, the recogniser and the
// synthesiser while the screen is shown, starts practice rounds, turns the tutor's messages into
// conversation rows, cards, ratings and figures, and re-applies the learner's choices when the
// settings or question bank pages close. Turn-taking lives in `turn`.
class TrainingController : public ScreenController
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString wsUrl READ wsUrl WRITE setWsUrl NOTIFY wsUrlChanged)
    Q_PROPERTY(ConversationModel *conversation READ conversation CONSTANT)
    Q_PROPERTY(TurnTaking *turn READ turn CONSTANT)
    Q_PROPERTY(QString connectionState READ connectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(bool ttsEnabled READ ttsEnabled NOTIFY ttsEnabledChanged)
    Q_PROPERTY(double downloadProgress READ downloadProgress NOTIFY downloadChanged)
    Q_PROPERTY(QString downloadLabel READ downloadLabel NOTIFY downloadChanged)
    Q_PROPERTY(bool showCards READ showCards NOTIFY showCardsChanged)
    Q_PROPERTY(int totalTokens READ totalTokens NOTIFY usageChanged)
    Q_PROPERTY(int contextUsedTokens READ contextUsedTokens NOTIFY usageChanged)
    Q_PROPERTY(int contextLimitTokens READ contextLimitTokens NOTIFY usageChanged)
    Q_PROPERTY(double contextRatio READ contextRatio NOTIFY usageChanged)
    Q_PROPERTY(QString masteryLine READ masteryLine NOTIFY masteryChanged)

public:
    // `auto` decays the UTF-16 literal to a `const char16_t*`, so the length is not part of the
    // type.
    static constexpr auto greeting =
        u"👋 Hi！你的AI陪练老师马上就来，依据不同设备会有不同的语音表现，可以用语音直接和老师对话哦，加油吧";

    // With the environment the app registered.
    explicit TrainingController(QObject *parent = nullptr);
    // Takes an explicit environment, which is how a test hands in its own clock, model check and
    // bank lookup.
    TrainingController(TrainingEnvironment *environment, QObject *parent = nullptr);
    ~TrainingController() override;

    QString wsUrl() const { return m_wsUrl; }
    void setWsUrl(const QString &url);

    ConversationModel *conversation() { return &m_conversation; }
    TurnTaking *turn() { return &m_turn; }
    QString connectionState() const;
    bool ttsEnabled() const { return m_ttsEnabled; }
    // Returns -1.0 while no download progress has been recorded, so QML can tell "no download"
    // apart from 0%.
    double downloadProgress() const { return m_downloadProgress.value_or(-1.0); }
    QString downloadLabel() const { return m_downloadLabel; }
    bool showCards() const { return m_showCards; }
    // The three token counts are converted to int for QML.
    int totalTokens() const { return int(m_usage.totalTokens); }
    int contextUsedTokens() const { return int(m_usage.contextUsedTokens); }
    int contextLimitTokens() const { return int(m_usage.contextLimit); }
    double contextRatio() const { return m_usage.contextRatio; }
    // Empty until mastery stats have arrived.
    QString masteryLine() const { return m_mastery ? m_mastery->summaryLine() : QString(); }

    // Opens the screen: makes the socket and the speech services and prepares them (once).
    Q_INVOKABLE void start();
    // The fire-and-forget entry points for QML; the Task versions below are the awaitable forms.
    Q_INVOKABLE void openLibraryManagement();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void onTtsToggle();
    // Closes the screen: ends every service and timer; nothing of it runs afterwards.
    void dispose() override;

    // The steps, as tasks a test can wait for.
    QCoro::Task<> initServices();
    // Returns whether the learner agreed to fetch the given byte counts.
    QCoro::Task<bool> confirmModelDownload(qint64 asrBytes, qint64 ttsBytes);
    QCoro::Task<> setupTts(QString engine);
    QCoro::Task<> beginSession();
    QCoro::Task<> openSettingsTask();
    QCoro::Task<> openLibraryManagementTask();
    void onServerMessage(const PracticeMessage &message);
    void onStateChange(SocketState state);

    // For the turn-taking and the tests.
    TrainingSocketService *socket() const { return m_socket.get(); }
    AsrService *asr() const { return m_asr.get(); }
    TtsService *tts() const { return m_tts.get(); }
    const std::optional<QuestionCard> &currentQuestion() const { return m_currentQuestion; }
    const std::optional<MasteryStats> &mastery() const { return m_mastery; }
    qint64 currentBankId() const { return m_currentBankId; }
    QString ttsEngine() const { return m_ttsEngine; }
    // True only after start has run and before dispose.
    bool isShown() const { return !isDisposed() && m_started; }
    // Defaults to Notices::defaultDurationMs when no duration is given.
    void showNotice(const QString &text, int durationMs = Notices::defaultDurationMs);
    Clock *clock() const { return m_clock; }
    // Milliseconds, read on the timeline that TurnTaking uses for onset detection and level
    // repaints.
    qint64 nowMs() const;

Q_SIGNALS:
    void wsUrlChanged();
    void connectionStateChanged();
    void ttsEnabledChanged();
    void downloadChanged();
    void showCardsChanged();
    void usageChanged();
    void masteryChanged();

private:
    void initState();
    void onModelDownloadProgress(const QString &label, double value);
    void onSessionStatus(const std::optional<QString> &status);
    void handleCards(const QString &text, const std::vector<nlohmann::json> &cards);
    void renderCard(const nlohmann::json &card);
    void renderProximityCard(double score);
    void presentCard(const QuestionCard &question);
    void renderAndSpeakText(const QString &text);
    void setShowCards(bool show);
    void resetConversation();
    QString questionBankToken() const;
    QCoro::Task<QuestionBankList> listBanks();

    TrainingEnvironment *m_env;
    // The clock that TurnTaking::makeTimer creates every turn-taking timer from.
    Clock *m_clock;
    SettingsService m_settings;
    QString m_wsUrl;
    std::unique_ptr<TrainingSocketService> m_socket;
    std::unique_ptr<AsrService> m_asr;
    // Unlike the socket and the recogniser, held with shared ownership.
    std::shared_ptr<TtsService> m_tts;
    // The synthesis engine name, "offline" until changed.
    QString m_ttsEngine = QStringLiteral("offline");
    // Connection handles to the synthesiser's signals, kept as a list.
    QList<QMetaObject::Connection> m_ttsSubscriptions;
    std::unique_ptr<SocketStateNotifier> m_connectionNotifier;
    ConversationModel m_conversation;
    // Declared after m_conversation, so the conversation exists when TurnTaking is built and
    // outlives it on destruction, since members are destroyed in reverse order.
    TurnTaking m_turn;
    bool m_ttsEnabled = true;
    // Empty means no download is in progress; see downloadProgress.
    std::optional<double> m_downloadProgress;
    QString m_downloadLabel;
    // Guards one-time service preparation, separate from m_started, which marks the screen as
    // shown.
    bool m_servicesStarted = false;
    bool m_started = false;
    // 0 until a bank is chosen.
    qint64 m_currentBankId = 0;
    bool m_showCards = true;
    // The level setting, "intermediate" by default.
    QString m_llmLevel = QStringLiteral("intermediate");
    std::optional<QuestionCard> m_currentQuestion;
    std::optional<MasteryStats> m_mastery;
    TokenUsage m_usage;
};
