// A scripted diarizer for tests and `ostrelctl pipeline run`, with the same
// delays, gates, failures and call records as FakeTranscriptionEngine.
#pragma once

#include "OstrelService/Engines/DiarizationEngine.hpp"
#include "OstrelService/Engines/Fake/FakeEngineRecord.hpp"
#include "OstrelService/Engines/Fake/FakeGate.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace ostrel {

struct FakeDiarizationScript {
    std::optional<std::vector<DiarizedSpan>> spans; // absent: alternating 10 s turns "S1", "S2"
    std::chrono::milliseconds delay{0};
    std::shared_ptr<FakeGate> gate;
    std::exception_ptr failure;
};

struct FakeDiarizationCall {
    size_t sampleCount = 0;
    bool cancelled = false;
};

class FakeDiarizationEngine : public DiarizationEngine, public FakeEngineRecord<FakeDiarizationCall> {
public:
    explicit FakeDiarizationEngine(FakeDiarizationScript script = {});

    std::vector<DiarizedSpan> diarize(std::span<const float> samples, std::stop_token stop) override;
    void prewarm(std::stop_token stop) override;
    void unload() override;

    using Call = FakeDiarizationCall;

private:
    FakeDiarizationScript script_;
};

} // namespace ostrel
