#pragma once
// The media layer of the music player: opens an audio file by name, reports its length, position
// and mode in milliseconds, and plays it on an audio output. Files are decoded by the audio core
// (libmpg123, the WAVE header, libsndfile), so lengths are exact and need no sound device; the sound goes
// through an output that a test may replace.

#include "audio/AudioStream.h"

#include <QIODevice>
#include <QObject>
#include <QString>
#include <memory>

class QAudioSink;
class QMediaDevices;

namespace vemor {

enum class TMPModes { mpNotReady, mpStopped, mpPlaying, mpRecording, mpSeeking, mpPaused, mpOpen };

// Where the samples go: something that pulls interleaved signed 16-bit samples from a device.
class TAudioOutput : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // True while there is a device to play on; otherwise Unavailable() says why.
    virtual bool Available() const = 0;
    virtual QString Unavailable() const = 0;
    // Starts pulling samples of the given format from `source`; false, with the reason, when the
    // device refuses.
    virtual bool Start(QIODevice* source, int sampleRate, int channels, QString& error) = 0;
    virtual void Stop() = 0;
    virtual void Suspend() = 0;
    virtual void Resume() = 0;
    // Microseconds of sound played since Start.
    virtual qint64 PlayedUSecs() const = 0;

signals:
    // A device appeared or went away.
    void AvailabilityChanged();
    // The source ran dry and the device has played everything it took.
    void Drained();
};

// The desktop's default output device, through QAudioSink; notices devices that come and go.
class TSystemAudioOutput : public TAudioOutput {
    Q_OBJECT
public:
    explicit TSystemAudioOutput(QObject* parent = nullptr);
    ~TSystemAudioOutput() override;

    bool Available() const override;
    QString Unavailable() const override;
    bool Start(QIODevice* source, int sampleRate, int channels, QString& error) override;
    void Stop() override;
    void Suspend() override;
    void Resume() override;
    qint64 PlayedUSecs() const override;

private:
    QMediaDevices* m_devices;
    std::unique_ptr<QAudioSink> m_sink;
    QIODevice* m_source = nullptr;
};

// The decoded samples of an open stream as a sequential device the output pulls from.
class TStreamDevice : public QIODevice {
    Q_OBJECT
public:
    explicit TStreamDevice(TAudioStream& stream, QObject* parent = nullptr);
    bool isSequential() const override { return true; }
    bool atEnd() const override;
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    TAudioStream& m_stream;
};

class TMediaPlayer : public QObject {
    Q_OBJECT
public:
    // The output stays the caller's.
    explicit TMediaPlayer(TAudioOutput& output, QObject* parent = nullptr);
    ~TMediaPlayer() override;

    QString FileName;

    // Opens FileName, stopped at its start; false, with the reason in Error(), when it cannot be played.
    bool Open();
    void Close();
    // False, with the reason in Error(), when there is no output or it refuses the file's format.
    bool Play();
    void Stop();
    void Pause();
    void Resume();

    TMPModes Mode() const { return m_mode; }
    qint64 Length() const;   // ms
    qint64 Position() const; // ms
    // Stops a playing file and makes `ms` the place the next Play starts at.
    void SetPosition(qint64 ms);
    QString Error() const { return m_error; }
    TAudioOutput& Output() const { return m_output; }

signals:
    // The mode changed without a call (the end of the file was played).
    void Notify();

private:
    void Drained();

    TAudioOutput& m_output;
    TAudioStream m_stream;
    TStreamDevice m_device;
    TMPModes m_mode = TMPModes::mpNotReady;
    qint64 m_start = 0; // ms where the output started playing
    qint64 m_stopped = 0;
    QString m_error;
};

} // namespace vemor
