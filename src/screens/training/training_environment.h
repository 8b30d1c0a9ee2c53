#pragma once

#include "protocol/question_bank_list.h"

#include <QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class Clock;
class QObject;
class SpeechServiceFactory;
class TrainingSocketService;

// How many bytes of each speech model still have to be fetched (0: ready).
struct PendingModelBytes
{
    qint64 asr = 0;
    qint64 tts = 0;
};

// What the training screen takes from the process: the speech factory, the model check, the
// clock of its timers, the account token, the question bank lookup, and the learner's answer to
// the model download question (asked at most once per process). The app registers one for the
// run; a test makes its own and hands it to the controller.
struct TrainingEnvironment
{
    SpeechServiceFactory *speech = nullptr;
    // Pending bytes for the recognition model and, for the engine given, the synthesis model.
    std::function<QCoro::Task<PendingModelBytes>(QString engine)> pendingModelBytes;
    // nullptr: Clock::system().
    Clock *clock = nullptr;
    // Milliseconds on a monotonic clock.
    std::function<qint64()> now;
    // The account's token, "" for a guest.
    std::function<QString()> token;
    // The question bank list for the endpoint and token.
    std::function<QCoro::Task<QuestionBankList>(QString wsUrl, QString token)> listBanks;
    // The learner's answer about model downloads, for the rest of the process.
    std::optional<bool> modelDownloadDecision;
    // What the settings page opened from training is handed: views of the screen's practice
    // socket and of the account, and the version service. Objects it makes are children of
    // `owner`, which lives as long as the page. Unset: the page gets nothing (a test stand-in).
    std::function<QVariantMap(TrainingSocketService &socket, QObject *owner)> settingsProperties;

    // The environment the app registered (nullptr when none).
    static TrainingEnvironment *instance();
    static void setInstance(TrainingEnvironment *environment);
};
