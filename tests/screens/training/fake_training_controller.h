#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

// Test double of the training controller's QML face: the same property and method names, values
// the test sets directly, and a record of the operations the view called. The conversation is a
// real list model changed row by row.
class FakeConversation : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { TypeRole = Qt::UserRole + 1, TextRole, ScoreRole, BandTextRole, AnswerDirectionRole,
                AnswerEnRole, AnswerZhRole, CardDirectionRole, CardEnRole, CardZhRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Appends one item; missing fields take the "none" values.
    void append(const QVariantMap &item);
    void clear();

private:
    QList<QVariantMap> m_items;
};

class FakeTurn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString phase MEMBER phase NOTIFY changed)
    Q_PROPERTY(bool isRecording MEMBER isRecording NOTIFY changed)
    Q_PROPERTY(bool voiceMode MEMBER voiceMode NOTIFY changed)
    Q_PROPERTY(bool inputWindowForced MEMBER inputWindowForced NOTIFY changed)
    Q_PROPERTY(bool inputLocked MEMBER inputLocked NOTIFY changed)
    Q_PROPERTY(QString liveText MEMBER liveText NOTIFY changed)
    Q_PROPERTY(double micLevel MEMBER micLevel NOTIFY changed)
    Q_PROPERTY(QString turnHint MEMBER turnHint NOTIFY changed)
    Q_PROPERTY(bool speaking MEMBER speaking NOTIFY changed)

public:
    using QObject::QObject;

    QString phase = QStringLiteral("booting");
    bool isRecording = false;
    bool voiceMode = false;
    bool inputWindowForced = false;
    bool inputLocked = false;
    QString liveText;
    double micLevel = 0;
    QString turnHint;
    bool speaking = false;
    // The operations the view called, by name ("onUserText:apple" for the text).
    QStringList calls;

    Q_INVOKABLE void onUserText(const QString &text) { calls << QStringLiteral("onUserText:") + text; }
    Q_INVOKABLE void onVoiceModeToggle() { calls << QStringLiteral("onVoiceModeToggle"); }
    Q_INVOKABLE void onSkipSpeech() { calls << QStringLiteral("onSkipSpeech"); }
    Q_INVOKABLE void onRecordStart() { calls << QStringLiteral("onRecordStart"); }
    Q_INVOKABLE void onRecordSend() { calls << QStringLiteral("onRecordSend"); }
    Q_INVOKABLE void onRecordCancel() { calls << QStringLiteral("onRecordCancel"); }
    Q_INVOKABLE void toggleInputWindow() { calls << QStringLiteral("toggleInputWindow"); }

    void notify() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
};

class FakeTrainingController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString wsUrl MEMBER wsUrl NOTIFY changed)
    Q_PROPERTY(QObject *navigator MEMBER navigator NOTIFY changed)
    Q_PROPERTY(QObject *dialogs MEMBER dialogs NOTIFY changed)
    Q_PROPERTY(QObject *notices MEMBER notices NOTIFY changed)
    Q_PROPERTY(QAbstractListModel *conversation READ conversationModel CONSTANT)
    Q_PROPERTY(FakeTurn *turn READ turnObject CONSTANT)
    Q_PROPERTY(QString connectionState MEMBER connectionState NOTIFY changed)
    Q_PROPERTY(bool ttsEnabled MEMBER ttsEnabled NOTIFY changed)
    Q_PROPERTY(double downloadProgress MEMBER downloadProgress NOTIFY changed)
    Q_PROPERTY(QString downloadLabel MEMBER downloadLabel NOTIFY changed)
    Q_PROPERTY(bool showCards MEMBER showCards NOTIFY changed)
    Q_PROPERTY(int totalTokens MEMBER totalTokens NOTIFY changed)
    Q_PROPERTY(int contextUsedTokens MEMBER contextUsedTokens NOTIFY changed)
    Q_PROPERTY(int contextLimitTokens MEMBER contextLimitTokens NOTIFY changed)
    Q_PROPERTY(double contextRatio MEMBER contextRatio NOTIFY changed)
    Q_PROPERTY(QString masteryLine MEMBER masteryLine NOTIFY changed)

public:
    explicit FakeTrainingController(QObject *parent = nullptr);
    ~FakeTrainingController() override;

    // The controller the screen made last (nullptr when none lives).
    static FakeTrainingController *last();
    // Registers the double as FakeTrainingController in the Quillo.TrainingDouble module.
    static void registerAsTrainingController();
    // Writes a copy of the real training screen's QML into a folder, with the double in the real
    // controller's place, and returns its address (empty when the screen or the copy fails).
    static QUrl writeScreenCopy(const QString &folder);
    // The same, into a temporary folder that lives as long as the program; a failure ends the
    // program (for the benchmarks, which have no test to fail).
    static QUrl screenCopyOrExit();

    QAbstractListModel *conversationModel() { return &conversation; }
    FakeTurn *turnObject() { return &turn; }

    QString wsUrl;
    QPointer<QObject> navigator;
    QPointer<QObject> dialogs;
    QPointer<QObject> notices;
    FakeConversation conversation;
    FakeTurn turn;
    QString connectionState = QStringLiteral("connecting");
    bool ttsEnabled = true;
    double downloadProgress = -1;
    QString downloadLabel;
    bool showCards = true;
    int totalTokens = 0;
    int contextUsedTokens = 0;
    int contextLimitTokens = 0;
    double contextRatio = 0;
    QString masteryLine;
    QStringList calls;

    Q_INVOKABLE void start() { calls << QStringLiteral("start"); }
    Q_INVOKABLE void dispose() { calls << QStringLiteral("dispose"); }
    Q_INVOKABLE void openLibraryManagement() { calls << QStringLiteral("openLibraryManagement"); }
    Q_INVOKABLE void openSettings() { calls << QStringLiteral("openSettings"); }
    Q_INVOKABLE void onTtsToggle() { calls << QStringLiteral("onTtsToggle"); }

    void notify() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
};
