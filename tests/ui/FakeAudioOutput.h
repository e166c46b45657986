#pragma once
// An audio output the player tests control: it is there or not, and it plays exactly as much of
// the source as the test says, by pulling those bytes from the player's device as a real sink would.

#include "ui/views/MediaPlayer.h"

namespace vemor::test {

class TFakeAudioOutput : public TAudioOutput {
public:
    explicit TFakeAudioOutput(bool available) : m_available(available) {}

    bool Available() const override { return m_available; }
    QString Unavailable() const override {
        return m_available ? QString() : QStringLiteral("no sound output device");
    }
    bool Start(QIODevice* source, int sampleRate, int channels, QString&) override {
        Source = source;
        Rate = sampleRate;
        Channels = channels;
        Suspended = false;
        m_played = 0;
        ++Starts;
        return true;
    }
    void Stop() override { Source = nullptr; }
    void Suspend() override { Suspended = true; }
    void Resume() override { Suspended = false; }
    qint64 PlayedUSecs() const override { return m_played; }

    void SetAvailable(bool available) {
        m_available = available;
        emit AvailabilityChanged();
    }
    // Plays `ms` more of the source; reports the end when the source runs dry. The bytes pulled
    // are returned, so that a test can compare them with the file.
    QByteArray Advance(qint64 ms) {
        if (!Source || Suspended)
            return {};
        const qint64 bytes = ms * Rate / 1000 * Channels * 2;
        const QByteArray data = Source->read(bytes);
        m_played += static_cast<qint64>(data.size()) / (Channels * 2) * 1000000 / Rate;
        if (Source->atEnd())
            emit Drained();
        return data;
    }

    QIODevice* Source = nullptr;
    int Rate = 0;
    int Channels = 0;
    bool Suspended = false;
    int Starts = 0;

private:
    bool m_available;
    qint64 m_played = 0;
};

} // namespace vemor::test
