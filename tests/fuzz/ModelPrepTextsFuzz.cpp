// The model page's time texts over any stored or measured value (the user
// defaults may hold any number, a clock any time): NaN, infinities and huge
// values must give a text without an undefined conversion, and every count
// shown is at least 1.
#include "OstrelApp/Onboarding/DownloadEta.hpp"
#include "OstrelApp/Onboarding/ModelPrepTexts.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

#include <cstdlib>
#include <cstring>

namespace {

// Consumes the next 8 bytes as a value of T (zero when the input ran out).
template <class T>
T next(const uint8_t*& data, size_t& size)
{
    T value{};
    if (size >= sizeof value) {
        std::memcpy(&value, data, sizeof value);
        data += sizeof value;
        size -= sizeof value;
    }
    return value;
}

void check(const std::optional<ostrel::KeyedText>& text)
{
    if (text && (text->key.empty() || (text->number && *text->number < 1)))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ostrel;
    InMemoryUserDefaults defaults;
    defaults.set("model.lastColdPrewarmSeconds.whisper", next<double>(data, size));
    defaults.set("model.lastColdPrewarmSeconds.gigaam", next<double>(data, size));
    defaults.set("model.lastColdPrewarmSeconds", next<double>(data, size));
    for (const auto engine : EngineKinds::all)
        check(ModelPrepTexts::typicalPrewarmText(&defaults, engine));

    DownloadEta eta;
    while (size >= 16) {
        const auto t = std::chrono::nanoseconds(next<int64_t>(data, size));
        eta.take(t, next<double>(data, size));
        check(ModelPrepTexts::formatEta(eta.secs));
        (void)ModelPrepTexts::formatElapsed(eta.secs);
        if (eta.samples.size() > DownloadEta::maxSamples)
            std::abort();
    }
    return 0;
}
