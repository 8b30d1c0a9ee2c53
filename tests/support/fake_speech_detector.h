#pragma once

#include "services/asr/speech_detector.h"

#include <QList>
#include <QString>

#include <deque>
#include <memory>
#include <vector>

// The buffer behaves like the library's (a FIFO of samples); the detector records every window
// and produces segments when the test arms it.
class FakeSpeechDetector : public SpeechDetector
{
public:
    struct State
    {
        QList<int> windows;
        // Segment lengths the detector will report after the next window.
        QList<int> segmentsOnNextWindow;
        // Length of the unfinished speech a flush turns into a segment (0: none).
        int unfinished = 0;
        int flushes = 0;
        int clears = 0;
        int bufferResets = 0;
        QString vadPath;
    };

    explicit FakeSpeechDetector(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    void pushSamples(const float *samples, int count) override { m_buffer.insert(m_buffer.end(), samples, samples + count); }
    int bufferedSamples() const override { return static_cast<int>(m_buffer.size()); }
    void takeSamples(int count, std::vector<float> &out) override
    {
        out.assign(m_buffer.begin(), m_buffer.begin() + count);
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + count);
    }
    void resetBuffer() override
    {
        ++m_state->bufferResets;
        m_buffer.clear();
    }
    void acceptWindow(const float *, int count) override
    {
        m_state->windows.append(count);
        for (int n : std::as_const(m_state->segmentsOnNextWindow))
            m_segments.push_back(n);
        m_state->segmentsOnNextWindow.clear();
    }
    bool hasSegment() const override { return !m_segments.empty(); }
    std::vector<float> popSegment() override
    {
        const int n = m_segments.front();
        m_segments.pop_front();
        return std::vector<float>(static_cast<std::size_t>(n), 0.1f);
    }
    void flush() override
    {
        ++m_state->flushes;
        if (m_state->unfinished > 0)
            m_segments.push_back(m_state->unfinished);
        m_state->unfinished = 0;
    }
    void clear() override
    {
        ++m_state->clears;
        m_segments.clear();
        m_state->unfinished = 0;
    }

private:
    std::shared_ptr<State> m_state;
    std::deque<float> m_buffer;
    std::deque<int> m_segments;
};
