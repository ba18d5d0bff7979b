/*
 * Turns the model page's times into a localisation key plus at most one integer, which text()
 * renders through AppStrings. It also reads and writes the cold-prewarm duration kept per engine
 * in the user defaults. formatEta picks less than a minute, minutes or hours by the estimate's
 * size, and formatElapsed prints minutes and seconds. typicalPrewarmText falls back to Whisper's
 * unsuffixed key before choosing an engine's first-run text.
 */
#include "OstrelApp/Onboarding/ModelPrepTexts.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelCore/Settings/UserDefaults.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ostrel {

std::string KeyedText::text() const
{
    if (number)
        return AppStrings::shared().format(key, {*number});
    return AppStrings::shared().text(key);
}

namespace ModelPrepTexts {

namespace {

std::string prewarmKey(EngineKind engine) { return std::string(prewarmKeyPrefix) + std::string(EngineKinds::rawValue(engine)); }

// Halves away from zero, as the texts count.
std::int64_t roundedCount(double value) { return std::int64_t(std::llround(value)); }

} // namespace

std::optional<KeyedText> formatEta(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return std::nullopt;
    // Up to 45 s reads as less than a minute; from 45 s on minutes round, e.g. 100 s gives
    // llround(1.67) = 2.
    if (seconds < 45)
        return KeyedText{"onboarding.model.eta.lessThanMinute", std::nullopt};
    if (seconds < 3600)
        return KeyedText{"onboarding.model.eta.minutes", roundedCount(seconds / 60)};
    // Capped so the count stays an integer; no download lasts a million hours.
    return KeyedText{"onboarding.model.eta.hours", roundedCount(std::min(seconds, 3600e6) / 3600)};
}

std::string formatElapsed(double seconds)
{
    // About 30 years: any real elapsed time, and the conversion stays defined.
    constexpr double cap = 1e9;
    const double s = std::isfinite(seconds) ? std::clamp(seconds, 0.0, cap) : 0.0;
    const auto n = std::int64_t(s);
    char text[32];
    // The fraction is truncated first, e.g. 125.7 s becomes 125 and prints 2:05.
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(n / 60), static_cast<long long>(n % 60));
    return text;
}

KeyedText typicalPrewarmText(const UserDefaults* defaults, EngineKind engine)
{
    double v = defaults ? defaults->number(prewarmKey(engine)) : 0;
    // Whisper's record may still sit under the unsuffixed key, read only when its own key holds
    // less than 60.
    if (engine == EngineKind::whisper && defaults && v < coldPrewarmSeconds)
        v = defaults->number(legacyPrewarmKey);
    if (std::isfinite(v) && v >= coldPrewarmSeconds && v <= longestTypicalSeconds)
        return {"onboarding.model.prewarm.typical", std::max<std::int64_t>(1, roundedCount(v / 60))};
    return {engine == EngineKind::gigaam ? "onboarding.model.prewarm.typical.gigaam"
                                         : "onboarding.model.prewarm.typical.firstRun",
            std::nullopt};
}

void recordColdPrewarmDuration(UserDefaults& defaults, double seconds, EngineKind engine)
{
    // Warm runs under 60 s are not stored, so the typical text keeps showing a cold start's time.
    if (seconds >= coldPrewarmSeconds)
        defaults.set(prewarmKey(engine), seconds);
}

} // namespace ModelPrepTexts
} // namespace ostrel
