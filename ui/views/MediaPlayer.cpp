/*
 * Plays decoded audio through the system's default sound device. TSystemAudioOutput opens a
 * QAudioSink for 16-bit samples that pulls from a QIODevice, and TStreamDevice adapts a
 * TAudioStream into that device. TMediaPlayer runs the states: Open (after FileName is set) leads
 * to mpStopped, Play to mpPlaying, and Pause and Resume switch between mpPlaying and mpPaused.
 * Position is the start offset plus the sink's processed time. When the sink idles with the stream
 * at its end, the output emits Drained and the player stops at the end and emits Notify.
 */
#include "ui/views/MediaPlayer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <algorithm>

namespace vemor {

TSystemAudioOutput::TSystemAudioOutput(QObject* parent)
    : TAudioOutput(parent), m_devices(new QMediaDevices(this)) {
    // A change in the device list is passed on as AvailabilityChanged, so the player's users can
    // recheck Available.
    connect(m_devices, &QMediaDevices::audioOutputsChanged, this, &TAudioOutput::AvailabilityChanged);
}

TSystemAudioOutput::~TSystemAudioOutput() {
    Stop();
}

bool TSystemAudioOutput::Available() const {
    return !QMediaDevices::defaultAudioOutput().isNull();
}

QString TSystemAudioOutput::Unavailable() const {
    return Available() ? QString() : QStringLiteral("no sound output device");
}

bool TSystemAudioOutput::Start(QIODevice* source, int sampleRate, int channels, QString& error) {
    // Any earlier sink is torn down before a new one is made.
    Stop();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(channels);
    format.setSampleFormat(QAudioFormat::Int16);
    // The format is checked before a sink is made; the error text names whether the device is
    // missing or cannot take the rate and channels.
    if (device.isNull() || !device.isFormatSupported(format)) {
        error = device.isNull() ? Unavailable()
                                : QStringLiteral("the sound device cannot play %1 Hz with %2 channel(s)")
                                      .arg(sampleRate)
                                      .arg(channels);
        return false;
    }
    m_sink = std::make_unique<QAudioSink>(device, format);
    m_source = source;
    // Idle can also mean a short underrun, so Drained is emitted only when the source is exhausted
    // as well.
    connect(m_sink.get(), &QAudioSink::stateChanged, this, [this](QAudio::State state) {
        if (state == QAudio::IdleState && m_source && m_source->atEnd())
            emit Drained();
    });
    m_sink->start(source);
    // On OpenError the sink is discarded, so later calls see no sink.
    if (m_sink->error() == QAudio::OpenError) {
        error = QStringLiteral("cannot open the sound device");
        m_sink.reset();
        return false;
    }
    return true;
}

void TSystemAudioOutput::Stop() {
    if (m_sink) {
        // Disconnecting first keeps state changes of the stopping sink from reaching the lambda.
        m_sink->disconnect(this);
        m_sink->stop();
        m_sink.reset();
    }
    m_source = nullptr;
}

void TSystemAudioOutput::Suspend() {
    if (m_sink)
        m_sink->suspend();
}

void TSystemAudioOutput::Resume() {
    if (m_sink)
        m_sink->resume();
}

qint64 TSystemAudioOutput::PlayedUSecs() const {
    return m_sink ? m_sink->processedUSecs() : 0;
}

TStreamDevice::TStreamDevice(TAudioStream& stream, QObject* parent) : QIODevice(parent), m_stream(stream) {}

bool TStreamDevice::atEnd() const {
    // A closed stream counts as at its end.
    return !m_stream.IsOpen() || m_stream.Position() >= m_stream.Frames();
}

qint64 TStreamDevice::bytesAvailable() const {
    // Frames left times bytes per frame, plus what QIODevice holds buffered; for example 1000
    // frames of 4 bytes give 4000.
    const qint64 left =
        m_stream.IsOpen() ? (m_stream.Frames() - m_stream.Position()) * m_stream.FrameBytes() : 0;
    return left + QIODevice::bytesAvailable();
}

qint64 TStreamDevice::readData(char* data, qint64 maxSize) {
    // Returns the bytes the stream copied; 0 means none were available.
    const std::size_t got =
        m_stream.Read(reinterpret_cast<std::uint8_t*>(data), static_cast<std::size_t>(maxSize));
    return static_cast<qint64>(got);
}

TMediaPlayer::TMediaPlayer(TAudioOutput& output, QObject* parent)
    : QObject(parent), m_output(output), m_device(m_stream, this) {
    connect(&m_output, &TAudioOutput::Drained, this, &TMediaPlayer::Drained);
}

TMediaPlayer::~TMediaPlayer() {
    Close();
}

bool TMediaPlayer::Open() {
    Close();
    if (!m_stream.Open(FileName.toStdString())) {
        m_error = QString::fromStdString(m_stream.Error());
        return false;
    }
    m_error.clear();
    // Opened for each file so the sink can read from it when Play starts.
    m_device.open(QIODevice::ReadOnly);
    m_mode = TMPModes::mpStopped;
    m_start = m_stopped = 0;
    return true;
}

void TMediaPlayer::Close() {
    if (m_mode == TMPModes::mpPlaying || m_mode == TMPModes::mpPaused)
        m_output.Stop();
    m_device.close();
    m_stream.Close();
    m_mode = TMPModes::mpNotReady;
    m_start = m_stopped = 0;
}

bool TMediaPlayer::Play() {
    // Not ready returns false; already playing returns true without restarting.
    if (m_mode == TMPModes::mpNotReady || m_mode == TMPModes::mpPlaying)
        return m_mode == TMPModes::mpPlaying;
    if (m_mode == TMPModes::mpPaused) {
        Resume();
        return true;
    }
    if (!m_output.Available()) {
        m_error = m_output.Unavailable();
        return false;
    }
    // Play at the end starts the file again, as a listener who presses Play expects.
    const qint64 from = m_stopped >= Length() ? 0 : m_stopped;
    m_stream.SeekMs(from);
    QString error;
    if (!m_output.Start(&m_device, m_stream.SampleRate(), m_stream.Channels(), error)) {
        m_error = error;
        return false;
    }
    // Base for Position, since the sink counts only the time it has played since this start.
    m_start = from;
    m_mode = TMPModes::mpPlaying;
    return true;
}

void TMediaPlayer::Stop() {
    if (m_mode != TMPModes::mpPlaying && m_mode != TMPModes::mpPaused)
        return;
    // Taken before the output stops, because Position reads the sink's played time and a stopped
    // output reports 0.
    m_stopped = Position();
    m_output.Stop();
    m_mode = TMPModes::mpStopped;
}

void TMediaPlayer::Pause() {
    if (m_mode != TMPModes::mpPlaying)
        return;
    m_output.Suspend();
    m_mode = TMPModes::mpPaused;
}

void TMediaPlayer::Resume() {
    if (m_mode != TMPModes::mpPaused)
        return;
    m_output.Resume();
    m_mode = TMPModes::mpPlaying;
}

qint64 TMediaPlayer::Length() const {
    return m_stream.IsOpen() ? m_stream.LengthMs() : 0;
}

qint64 TMediaPlayer::Position() const {
    if (m_mode == TMPModes::mpPlaying || m_mode == TMPModes::mpPaused)
        return std::min(Length(), m_start + m_output.PlayedUSecs() / 1000);
    return m_stopped;
}

void TMediaPlayer::SetPosition(qint64 ms) {
    // After Stop only a stopped player takes the new position; a player not ready stays unchanged.
    Stop();
    if (m_mode == TMPModes::mpStopped)
        m_stopped = std::clamp<qint64>(ms, 0, Length());
}

void TMediaPlayer::Drained() {
    if (m_mode != TMPModes::mpPlaying)
        return;
    m_output.Stop();
    // Setting the position to the end makes the next Play start the file from 0.
    m_stopped = Length();
    m_mode = TMPModes::mpStopped;
    emit Notify();
}

} // namespace vemor
