#pragma once

#include "platform/worker_channel.h"
#include "services/tts/tts_worker_channel.h"

#include <memory>

// The synthesis worker as a process: quillo-speech-worker in "tts" mode, spoken to through the
// shared worker host. Translates between the host's started/replied/lost events and the replies
// the offline service expects (port, ready or error, then one answer per "speak").
class TtsWorkerProcessChannel : public TtsWorkerChannel
{
    Q_OBJECT
public:
    // Without a host, the speech worker beside the executable is used.
    explicit TtsWorkerProcessChannel(std::unique_ptr<WorkerChannel> host = {}, QObject *parent = nullptr);
    ~TtsWorkerProcessChannel() override;

    void start(const TtsInit &init) override;
    void send(const QVariantMap &request) override;

private:
    void _onStarted(bool ok, const QString &detail);
    void _onReplied(qint64 id, const WorkerMessage &reply);
    void _failed(int id);

    std::unique_ptr<WorkerChannel> _host;
};
