/*
 * Builds the transcript markdown. render puts the title and date on the first line, then duration,
 * speaker count, language and optional engine name on the second, then an optional italic note and
 * a rule, then one line per turn. The helpers format each piece, and wholeSeconds guards every
 * conversion from seconds to an integer.
 */
#include "OstrelCore/Transcript/MarkdownRenderer.hpp"

#include "OstrelCore/Localization/OstrelLocalization.hpp"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace ostrel::MarkdownRenderer {
namespace {

// Whole seconds of a time, safe to convert: non-finite is 0 and the
// magnitude stays far inside int64 (about 31 million years).
int64_t wholeSeconds(double seconds, bool round)
{
    // Clamping before the cast keeps the conversion defined, since casting an out-of-range double
    // to int64 is undefined behaviour.
    constexpr double limit = 1e15;
    if (!std::isfinite(seconds))
        return 0;
    const double whole = round ? std::round(seconds) : std::trunc(seconds);
    return static_cast<int64_t>(std::clamp(whole, -limit, limit));
}

} // namespace

std::string dateText(std::chrono::system_clock::time_point date, std::string_view timeZone)
{
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString(u"dd.MM.yyyy HH:mm"), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status))
        return {};
    // The formatter takes ownership of the created zone object, so nothing here deletes it.
    format.adoptTimeZone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(timeZone.data(), static_cast<int32_t>(timeZone.size())))));
    // ICU's UDate is a count of milliseconds since the Unix epoch, held as a double.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    format.format(static_cast<UDate>(millis), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string durationLabel(double seconds, std::string_view localeID)
{
    // Example: 59.4 s rounds to 59 and is shown as seconds; 59.6 s rounds to 60 and takes the
    // minutes branch, where 59.6 / 60 rounds to 1.
    const int64_t rounded = wholeSeconds(seconds, true);
    if (rounded < 60)
        return OstrelLocalization::string("transcript.duration.seconds", rounded, localeID);
    return OstrelLocalization::string("transcript.duration.minutes", wholeSeconds(seconds / 60, true), localeID);
}

std::string languageName(std::string_view code)
{
    if (code == "ru")
        return OstrelLocalization::string("transcript.language.russian", code);
    if (code == "en")
        return OstrelLocalization::string("transcript.language.english", code);
    return std::string(code);
}

std::string timestamp(double seconds)
{
    // Truncates rather than rounds: 3725.9 s becomes 3725, printed as 01:02:05.
    const int64_t s = wholeSeconds(seconds, false);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>((s % 3600) / 60), static_cast<long long>(s % 60));
    return buffer;
}

std::string render(const TranscriptTimeline& timeline, std::string_view title,
                   std::chrono::system_clock::time_point date, std::string_view timeZone,
                   std::optional<EngineKind> engine, const std::optional<std::string>& redactionNote)
{
    const std::string& language = timeline.language;
    std::string out;
    out += "# ";
    out += title;
    out += " - " + dateText(date, timeZone) + "\n";
    out += durationLabel(timeline.durationSeconds(), language);
    out += " - "
        + OstrelLocalization::string("transcript.speakers.count", static_cast<int64_t>(timeline.speakerCount()),
                                     language);
    out += " - " + languageName(language);
    if (engine) {
        out += " - ";
        out += EngineKinds::fullModelDisplayName(*engine);
    }
    out += "\n";
    // Underscores make the note italic in markdown; its text is inserted as is.
    if (redactionNote)
        out += "_" + *redactionNote + "_\n";
    out += "\n---\n";
    for (const auto& turn : timeline.turns) {
        // The "] **name**: " shape is what TranscriptDocument's speaker pattern reads back as the
        // replica's speaker.
        out += "\n[" + timestamp(turn.start) + "] **" + turn.speaker.displayName(language) + "**: ";
        out += turn.text;
        out += "\n";
    }
    return out;
}

} // namespace ostrel::MarkdownRenderer
