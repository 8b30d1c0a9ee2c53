#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

// What the synthesis worker needs to load the Kokoro model; every path lies in the model folder.
struct TtsInit
{
    QString model;
    QString voices;
    QString tokens;
    QString dataDir;
    // Lexicon files joined with ",".
    QString lexicon;
};

// One message from the synthesis worker to the main side.
struct TtsWorkerReply
{
    enum Kind {
        Port,   // the worker is up and takes requests (always the first message)
        Ready,  // the synthesiser was created
        Error,  // it could not be created; the worker has ended
        Audio,  // the answer to one "speak": samples + sampleRate, or failed
    };
    Kind kind = Port;
    int id = 0;
    bool failed = false;
    QList<float> samples;
    int sampleRate = 0;

    static TtsWorkerReply of(Kind kind)
    {
        TtsWorkerReply r;
        r.kind = kind;
        return r;
    }
};

// The main side's end of the synthesis worker. start() launches it with the model paths;
// requests are maps ("cmd" = "speak" with "id", "text", "speed"; "cmd" = "stop"), answered in
// the order sent. ended() reports that the worker has gone away (it crashed or could not start);
// requests still open then get no answer.
class TtsWorkerChannel : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~TtsWorkerChannel() override = default;

    virtual void start(const TtsInit &init) = 0;
    virtual void send(const QVariantMap &request) = 0;

Q_SIGNALS:
    void message(const TtsWorkerReply &reply);
    void ended();
};
