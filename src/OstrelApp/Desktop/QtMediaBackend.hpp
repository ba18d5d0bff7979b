// The transcript player's media back-end on Qt Multimedia: a QMediaPlayer
// with a QAudioOutput on the default device. Position is polled every 250 ms
// while playing, so views redraw four times a second and no faster.
#pragma once

#include "OstrelApp/TranscriptEditor/MediaBackend.hpp"

#include <QObject>
#include <QTimer>

#include <memory>

class QAudioOutput;
class QMediaPlayer;

namespace ostrel {

class QtMediaBackend final : public MediaBackend {
public:
    QtMediaBackend();
    ~QtMediaBackend() override;

    // Qt Multimedia picks its back-end when first used: call before the
    // application object exists. Leaves a QT_MEDIA_BACKEND already set alone.
    static void preferFFmpeg();
    static bool hasAudioOutput();

    void setListener(MediaBackendListener* listener) override;
    void open(const std::filesystem::path& file) override;
    void play() override;
    void pause() override;
    void seek(std::int64_t milliseconds) override;

private:
    void reportPosition(std::int64_t milliseconds);
    void reachedEnd();

    // Every connection uses it as context; the destructor disconnects first.
    QObject context_;
    std::unique_ptr<QAudioOutput> output_;
    std::unique_ptr<QMediaPlayer> player_;
    QTimer poll_;
    MediaBackendListener* listener_ = nullptr;
};

} // namespace ostrel
