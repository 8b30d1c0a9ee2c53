#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

// The main side of the recogniser that runs outside this process. The service numbers its
// decode requests; the worker answers them by id, one at a time, in the order sent.
class RecognitionWorker : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~RecognitionWorker() override = default;

    // Starts the worker with the recognition files (the detector file is checked there too) and
    // completes when it has announced itself: no value when "ready", otherwise the failure detail.
    virtual QCoro::Task<std::optional<QString>> start(QString modelPath, QString tokensPath, QString vadModelPath) = 0;
    virtual void decode(qint64 id, const std::vector<float> &samples, int sampleRate) = 0;
    // Asks the worker to end after the requests already sent; later answers are not expected.
    virtual void dispose() = 0;

Q_SIGNALS:
    // The answer to one decode request: the recogniser's text, or none when it failed on it.
    void answered(qint64 id, const std::optional<QString> &text);
    // The worker went away after it had announced "ready"; no further answers will come.
    void lost(const QString &detail);
};
