/*
 * Captures audio through Qt Multimedia's QAudioSource as 16 kHz mono 16-bit samples and forwards
 * the data as chunk signals. start resolves the device, checks the format, creates the source and
 * connects its state and readyRead signals. stop disconnects before stopping, so the state change
 * it causes is not reported. A stopped state reached without stop() becomes failed when the source
 * reports an error, and ended otherwise.
 */
#include "platform/qt_audio_input.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QMediaDevices>

#ifdef Q_OS_LINUX
#include "platform/pulse_default_source.h"
#endif

namespace {

QAudioFormat captureFormat()
{
    QAudioFormat format;
    // The format is fixed; start refuses a device that cannot deliver it rather than converting.
    format.setSampleRate(16000);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    return format;
}

QString errorText(QAudio::Error error)
{
    switch (error) {
    case QAudio::NoError: return QStringLiteral("no error");
    case QAudio::OpenError: return QStringLiteral("the audio device could not be opened");
    case QAudio::IOError: return QStringLiteral("the audio device could not be read");
    case QAudio::UnderrunError: return QStringLiteral("audio data is not arriving fast enough");
    case QAudio::FatalError: return QStringLiteral("the audio device is no longer usable");
    }
    // Reached for enum values outside the listed cases.
    return QStringLiteral("unknown audio error");
}

} // namespace

QtAudioInput::QtAudioInput(QByteArray deviceId, QObject *parent) : AudioInput(parent), m_deviceId(std::move(deviceId)) {}

QAudioDevice QtAudioInput::device() const
{
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    // With an explicit id, only an exact id match is taken; with none found, the null device makes
    // start report that there is no input device.
    if (m_deviceId.isEmpty()) {
#ifdef Q_OS_LINUX
        // Qt's own choice is only the first source PulseAudio lists; the sound server's default
        // is the one the learner picked in the system settings.
        const QByteArray pulseDefault = PulseDefaultSource::name();
        // Each call queries the sound server afresh, waiting up to name()'s default limit. When
        // there is no name or no match, Qt's default is used.
        for (const QAudioDevice &d : inputs) {
            if (!pulseDefault.isEmpty() && d.id() == pulseDefault)
                return d;
        }
#endif
        return QMediaDevices::defaultAudioInput();
    }
    for (const QAudioDevice &d : inputs) {
        if (d.id() == m_deviceId)
            return d;
    }
    return {};
}

QtAudioInput::~QtAudioInput()
{
    stop();
}

bool QtAudioInput::hasPermission()
{
    return !device().isNull();
}

std::optional<QString> QtAudioInput::start()
{
    // Any running capture is released first, so calling start twice restarts capture on a fresh
    // source.
    stop();
    const QAudioDevice input = device();
    if (input.isNull())
        return QStringLiteral("no audio input device");
    const QAudioFormat format = captureFormat();
    if (!input.isFormatSupported(format))
        return QStringLiteral("the input device does not support 16 kHz mono 16-bit capture");

    m_source = new QAudioSource(input, format, this);
    // Connected before start(), so a state change emitted while starting is already seen.
    // m_stopping is cleared because the previous stop() left it set.
    connect(m_source, &QAudioSource::stateChanged, this, &QtAudioInput::onStateChanged);
    m_stopping = false;
    m_device = m_source->start();
    // The error text is taken before stop() releases the source.
    if (!m_device || m_source->error() != QAudio::NoError) {
        const QString text = errorText(m_source->error());
        stop();
        return text;
    }
    connect(m_device, &QIODevice::readyRead, this, &QtAudioInput::onReadyRead);
    return std::nullopt;
}

void QtAudioInput::stop()
{
    if (!m_source)
        return;
    // Stopping emits a state change; it must not look like the stream ending by itself.
    m_stopping = true;
    // m_device is a QPointer and may already be null if the device was destroyed.
    if (m_device)
        disconnect(m_device, nullptr, this, nullptr);
    disconnect(m_source, nullptr, this, nullptr);
    m_source->stop();
    m_device = nullptr;
    m_source->deleteLater();
    m_source = nullptr;
}

void QtAudioInput::onReadyRead()
{
    if (!m_device)
        return;
    // readAll drains everything buffered, so each readyRead yields at most one chunk.
    const QByteArray data = m_device->readAll();
    if (!data.isEmpty())
        Q_EMIT chunk(data);
}

void QtAudioInput::onStateChanged(QAudio::State state)
{
    // Only StoppedState is reported; other states are ignored.
    if (m_stopping || !m_source || state != QAudio::StoppedState)
        return;
    const QAudio::Error error = m_source->error();
    if (error != QAudio::NoError)
        Q_EMIT failed(errorText(error));
    else
        Q_EMIT ended();
}
