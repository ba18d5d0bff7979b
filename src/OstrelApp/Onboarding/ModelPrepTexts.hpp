// The model page's time texts: the remaining download time, the elapsed
// prewarm time and the typical prewarm time with its record in the user
// defaults ("model.lastColdPrewarmSeconds." + engine). Each text is a key and
// its one integer, so tools print what the page would localise.
#pragma once

#include "OstrelCore/Settings/EngineKind.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

class UserDefaults;

// A localisation key, filled with one integer when `number` holds one.
struct KeyedText {
    std::string_view key;
    std::optional<std::int64_t> number;
    std::string text() const; // through AppStrings::shared()
    bool operator==(const KeyedText&) const = default;
};

namespace ModelPrepTexts {

inline constexpr std::string_view prewarmKeyPrefix = "model.lastColdPrewarmSeconds.";
inline constexpr std::string_view legacyPrewarmKey = "model.lastColdPrewarmSeconds";
// A prewarm shorter than this was a warm one and is not recorded.
inline constexpr double coldPrewarmSeconds = 60;
// A stored value above this is not shown as minutes (nor converted).
inline constexpr double longestTypicalSeconds = 24 * 3600;

// Nothing for a value that is not a finite number above 0.
std::optional<KeyedText> formatEta(double seconds);
// "M:SS"; a value that is not finite reads as 0, a negative one too, and a
// huge one is capped before it is converted.
std::string formatElapsed(double seconds);
// The stored cold-prewarm time as whole minutes, else the engine's first-run
// text (also for a stored value that is not finite, negative or above a day).
KeyedText typicalPrewarmText(const UserDefaults* defaults, EngineKind engine);
// Stores `seconds` under the engine's key when it is 60 or more; throws when
// the store cannot write.
void recordColdPrewarmDuration(UserDefaults& defaults, double seconds, EngineKind engine);

} // namespace ModelPrepTexts
} // namespace ostrel
