#pragma once

#include "services/asr/asr_service_interface.h"

#include <memory>

class SherpaAsrServiceImpl;

// The recogniser the desktop app uses: one offline engine, every operation and stream passed
// through unchanged.
class AsrServiceImpl : public AsrService
{
    Q_OBJECT

public:
    // The desktop engine: per-user model store, default microphone, worker process.
    explicit AsrServiceImpl(QObject *parent = nullptr);
    // For tests: an engine built with its own seams.
    explicit AsrServiceImpl(std::unique_ptr<SherpaAsrServiceImpl> engine, QObject *parent = nullptr);
    ~AsrServiceImpl() override;

    QCoro::Task<bool> initialize() override;
    QCoro::Task<> startListening() override;
    QCoro::Task<> stopListening() override;
    QCoro::Task<> cancelListening() override;
    QCoro::Task<> dispose() override;
    bool isListening() const override;

private:
    static std::unique_ptr<SherpaAsrServiceImpl> _createEngine();

    std::unique_ptr<SherpaAsrServiceImpl> m_engine;
};

// What the training screen calls for its recogniser.
std::unique_ptr<AsrService> createAsrService();
