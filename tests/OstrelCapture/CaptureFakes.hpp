// Fake sources and recorders for the capture session and coordinator tests:
// sources emit whatever the test hands them, recorders keep the samples.
#pragma once

#include "OstrelCapture/Session/ActiveSession.hpp"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace ostrel::test {

class FakeSource final : public CaptureSource {
public:
    explicit FakeSource(double rate = 16000) : rate_(rate) {}

    void setOnSamples(SampleHandler handler) override
    {
        std::lock_guard guard(lock_);
        pending_ = std::move(handler);
    }
    void start(const std::optional<std::string>& device) override
    {
        std::lock_guard guard(lock_);
        if (failure_)
            throw std::runtime_error(*failure_);
        if (running_)
            return;
        handler_ = pending_;
        running_ = true;
        ++starts_;
        device_ = device;
    }
    void stop() override
    {
        std::lock_guard guard(lock_);
        running_ = false;
        handler_ = nullptr;
    }
    double sampleRate() const override { return rate_; }

    // Delivers a block as the source's thread would (nothing when stopped),
    // with no capture time unless one is given.
    void emit(std::vector<float> block, CaptureTime at = std::nullopt)
    {
        std::lock_guard guard(lock_);
        if (running_ && handler_)
            handler_(std::move(block), at);
    }
    void failWith(std::string text)
    {
        std::lock_guard guard(lock_);
        failure_ = std::move(text);
    }
    bool running()
    {
        std::lock_guard guard(lock_);
        return running_;
    }
    int starts()
    {
        std::lock_guard guard(lock_);
        return starts_;
    }
    std::optional<std::string> device()
    {
        std::lock_guard guard(lock_);
        return device_;
    }

private:
    std::mutex lock_;
    const double rate_;
    SampleHandler pending_;
    SampleHandler handler_;
    bool running_ = false;
    int starts_ = 0;
    std::optional<std::string> device_;
    std::optional<std::string> failure_;
};

class FakeRecorder final : public TrackRecorder {
public:
    void start(const std::filesystem::path& path, double rate, uint32_t bitrate) override
    {
        std::lock_guard guard(lock_);
        if (failStart)
            throw std::runtime_error("no space left on device");
        if (readOnly) // as the live recorder's folder creation fails there
            throw std::filesystem::filesystem_error("cannot create directories", path.parent_path(),
                                                    std::make_error_code(std::errc::read_only_file_system));
        path_ = path;
        rate_ = rate;
        bitrate_ = bitrate;
        recording_ = true;
    }
    void write(std::span<const float> block) override
    {
        std::lock_guard guard(lock_);
        if (!recording_ || failure_)
            return;
        if (failWritesAfter && samples_.size() + block.size() > *failWritesAfter) {
            failure_ = TrackLoss{"writing: No space left on device", ENOSPC};
            return;
        }
        samples_.insert(samples_.end(), block.begin(), block.end());
    }
    std::optional<std::filesystem::path> finish() override
    {
        std::lock_guard guard(lock_);
        if (recording_ && failFinish && !failure_)
            failure_ = TrackLoss{"closing: No space left on device", ENOSPC};
        recording_ = false;
        ++finishes_;
        return path_;
    }
    std::optional<TrackLoss> failure() const override
    {
        std::lock_guard guard(lock_);
        return failure_;
    }
    std::vector<float> samples()
    {
        std::lock_guard guard(lock_);
        return samples_;
    }
    uint32_t bitrate()
    {
        std::lock_guard guard(lock_);
        return bitrate_;
    }
    int finishes()
    {
        std::lock_guard guard(lock_);
        return finishes_;
    }

    bool failStart = false; // set before the session starts
    bool readOnly = false;  // the tracks' folder is on a read-only disk; set before the session starts
    // A full disk: the write that would pass this many samples fails, and so
    // does every later one. Set before the session starts.
    std::optional<size_t> failWritesAfter;
    bool failFinish = false; // the file's end cannot be written

private:
    mutable std::mutex lock_;
    std::optional<TrackLoss> failure_;
    std::optional<std::filesystem::path> path_;
    double rate_ = 0;
    uint32_t bitrate_ = 0;
    bool recording_ = false;
    int finishes_ = 0;
    std::vector<float> samples_;
};

// Noise takes the encoder's whole bit rate: 8 KB a second at 64 kbit/s, so a
// small file-size limit is soon reached.
class Noise {
public:
    std::vector<float> block(size_t samples = 1600)
    {
        std::vector<float> out(samples);
        for (auto& v : out) {
            seed_ = seed_ * 1664525u + 1013904223u;
            v = float(int32_t(seed_)) / 2147483648.0f * 0.3f;
        }
        return out;
    }

private:
    uint32_t seed_ = 1;
};

// A session's parts as fakes, with handles the test keeps.
struct FakeParts {
    FakeSource* mic = nullptr;
    FakeSource* system = nullptr;
    FakeRecorder* micRecorder = nullptr;
    FakeRecorder* systemRecorder = nullptr;

    ActiveSession::Parts make(double systemRate = 16000)
    {
        ActiveSession::Parts parts;
        auto m = std::make_unique<FakeSource>();
        auto s = std::make_unique<FakeSource>(systemRate);
        auto mr = std::make_unique<FakeRecorder>();
        auto sr = std::make_unique<FakeRecorder>();
        mic = m.get();
        system = s.get();
        micRecorder = mr.get();
        systemRecorder = sr.get();
        parts.mic = std::move(m);
        parts.system = std::move(s);
        parts.micRecorder = std::move(mr);
        parts.systemRecorder = std::move(sr);
        return parts;
    }
};

} // namespace ostrel::test
