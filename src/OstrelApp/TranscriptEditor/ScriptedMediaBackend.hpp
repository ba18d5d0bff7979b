// A media back-end driven by a script: events wait in a queue until release()
// hands them to the listener, and every call is recorded. Tests and
// `ostrelctl player-script` use it.
#pragma once

#include "OstrelApp/TranscriptEditor/MediaBackend.hpp"

#include <functional>
#include <string>
#include <vector>

namespace ostrel {

class ScriptedMediaBackend final : public MediaBackend {
public:
    void setListener(MediaBackendListener* listener) override;
    void open(const std::filesystem::path& file) override;
    void play() override;
    void pause() override;
    void seek(std::int64_t milliseconds) override;

    void queuePosition(double seconds);
    void queueDuration(double seconds);
    void queueEnd();
    void queueFailure();
    // Delivers the queued events in order; returns how many.
    int release();

    // "seek:MS", "play", "pause" since the last call, space-separated.
    std::string takeCalls();
    const std::filesystem::path& openedFile() const { return opened_; }

private:
    MediaBackendListener* listener_ = nullptr;
    std::vector<std::function<void(MediaBackendListener&)>> queued_;
    std::vector<std::string> calls_;
    std::filesystem::path opened_;
};

} // namespace ostrel
