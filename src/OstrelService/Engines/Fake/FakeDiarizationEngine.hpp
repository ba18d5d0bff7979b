// A scripted diarizer for tests and `ostrelctl pipeline run`, with the same
// delays, gates, failures and call records as FakeTranscriptionEngine.
#pragma once

#include "OstrelService/Engines/DiarizationEngine.hpp"
#include "OstrelService/Engines/Fake/FakeGate.hpp"
#include "OstrelCore/Concurrency/OneCallAtATime.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace ostrel {

struct FakeDiarizationScript {
    std::optional<std::vector<DiarizedSpan>> spans; // absent: alternating 10 s turns "S1", "S2"
    std::chrono::milliseconds delay{0};
    std::shared_ptr<FakeGate> gate;
    std::exception_ptr failure;
};

class FakeDiarizationEngine : public DiarizationEngine {
public:
    explicit FakeDiarizationEngine(FakeDiarizationScript script = {});

    std::vector<DiarizedSpan> diarize(std::span<const float> samples, std::stop_token stop) override;
    void prewarm(std::stop_token stop) override;
    void unload() override;

    void failPrewarm(std::exception_ptr error);

    struct Call {
        size_t sampleCount = 0;
        bool cancelled = false;
    };
    std::vector<Call> calls() const;
    int loads() const;
    int unloads() const;
    bool loaded() const;
    int prewarms() const;

private:
    void loadIfNeeded();

    FakeDiarizationScript script_;
    OneCallAtATime turn_;
    mutable std::mutex lock_;
    std::vector<Call> calls_;
    std::exception_ptr prewarmFailure_;
    bool loaded_ = false;
    int loads_ = 0, unloads_ = 0, prewarms_ = 0;
};

} // namespace ostrel
