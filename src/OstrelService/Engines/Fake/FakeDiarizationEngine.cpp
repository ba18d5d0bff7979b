#include "OstrelService/Engines/Fake/FakeDiarizationEngine.hpp"

#include "OstrelService/Engines/EngineCancellation.hpp"
#include "OstrelService/Engines/Fake/FakeTranscriptionEngine.hpp"

namespace ostrel {

FakeDiarizationEngine::FakeDiarizationEngine(FakeDiarizationScript script)
    : script_(std::move(script))
{
}

void FakeDiarizationEngine::loadIfNeeded()
{
    std::lock_guard lock(lock_);
    if (!loaded_) {
        loaded_ = true;
        ++loads_;
    }
}

std::vector<DiarizedSpan> FakeDiarizationEngine::diarize(std::span<const float> samples, std::stop_token stop)
{
    return turn_.run(stop, [&] {
        size_t index;
        {
            std::lock_guard lock(lock_);
            index = calls_.size();
            calls_.push_back({samples.size(), false});
        }
        try {
            loadIfNeeded();
            fakeWait(script_.delay, script_.gate, stop);
            if (script_.failure)
                std::rethrow_exception(script_.failure);
            if (script_.spans)
                return *script_.spans;
            std::vector<DiarizedSpan> spans;
            const double seconds = double(samples.size()) / 16000;
            for (int i = 0; i * 10.0 < seconds; ++i)
                spans.push_back({i * 10.0, std::min((i + 1) * 10.0, seconds), i % 2 ? "S2" : "S1"});
            return spans;
        } catch (...) {
            if (isCancellation(std::current_exception())) {
                std::lock_guard lock(lock_);
                calls_[index].cancelled = true;
            }
            throw;
        }
    });
}

void FakeDiarizationEngine::prewarm(std::stop_token stop)
{
    turn_.run(stop, [&] {
        {
            std::lock_guard lock(lock_);
            ++prewarms_;
            if (prewarmFailure_)
                std::rethrow_exception(prewarmFailure_);
        }
        loadIfNeeded();
    });
}

void FakeDiarizationEngine::unload()
{
    turn_.runToEnd([&] {
        std::lock_guard lock(lock_);
        if (loaded_) {
            loaded_ = false;
            ++unloads_;
        }
    });
}

void FakeDiarizationEngine::failPrewarm(std::exception_ptr error)
{
    std::lock_guard lock(lock_);
    prewarmFailure_ = std::move(error);
}

std::vector<FakeDiarizationEngine::Call> FakeDiarizationEngine::calls() const
{
    std::lock_guard lock(lock_);
    return calls_;
}

int FakeDiarizationEngine::loads() const
{
    std::lock_guard lock(lock_);
    return loads_;
}

int FakeDiarizationEngine::unloads() const
{
    std::lock_guard lock(lock_);
    return unloads_;
}

bool FakeDiarizationEngine::loaded() const
{
    std::lock_guard lock(lock_);
    return loaded_;
}

int FakeDiarizationEngine::prewarms() const
{
    std::lock_guard lock(lock_);
    return prewarms_;
}

} // namespace ostrel
