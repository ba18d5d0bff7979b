/*
 * Builds each status case through a factory that sets only that case's payload, compares values by
 * case and payload, and converts statuses to and from the colon-separated spec text used on
 * command lines. fromSpec matches payload-free names as whole text, then splits the name and the
 * leading fields at ':' with field; the last text field is the remainder, so it may itself contain
 * ':'. A recording's time travels as elapsed seconds relative to a given now, written by
 * secondsText and read by nanosecondsField in whole nanoseconds, so the start survives a round
 * trip without a double's rounding.
 */
#include "OstrelApp/AppStatus.hpp"

#include <algorithm>
#include <charconv>

namespace ostrel {

namespace {

std::optional<std::int64_t> integerField(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts no leading '+' or spaces, and the whole field must be digits with an
    // optional '-': "3" passes, while "3x" and "" fail.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// Splits off the text before the first ':'; nothing when there is no ':'.
std::optional<std::string_view> field(std::string_view& rest)
{
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const auto head = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
    return head;
}

// A century bounds the time point arithmetic.
constexpr std::uint64_t maxElapsedNanoseconds = 3'200'000'000'000'000'000;

// Seconds written as a decimal ("-12.5", "1e3", ".25", as std::from_chars
// reads a double) to the nearest nanosecond, exactly: through a double, a
// time read back and written out drifts by a nanosecond each time.
std::optional<std::int64_t> nanosecondsField(std::string_view text)
{
    size_t at = 0;
    const auto digitAt = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    const bool negative = at < text.size() && text[at] == '-';
    if (negative)
        ++at;
    std::string digits; // the mantissa's digits, the point left out
    std::int64_t point = 0; // digits before the point
    // point counts the integer digits, so "12.5" gives digits "125" with point 2.
    for (; digitAt(at); ++at, ++point)
        digits += text[at];
    if (at < text.size() && text[at] == '.')
        for (++at; digitAt(at); ++at)
            digits += text[at];
    if (digits.empty())
        return std::nullopt;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        const bool negativeExponent = at < text.size() && text[at] == '-';
        if (at < text.size() && (text[at] == '-' || text[at] == '+'))
            ++at;
        if (!digitAt(at))
            return std::nullopt;
        std::int64_t exponent = 0;
        for (; digitAt(at); ++at)
            exponent = std::min<std::int64_t>(exponent * 10 + (text[at] - '0'), 1'000'000);
        point += negativeExponent ? -exponent : exponent;
    }
    if (at != text.size())
        return std::nullopt;

    // point now counts the digits before the decimal point of the value in nanoseconds: "12.5"
    // gives 11, so the digits read 12500000000.
    point += 9; // digits before the nanosecond's point
    const size_t first = std::min(digits.find_first_not_of('0'), digits.size());
    digits.erase(0, first);
    // Leading zeros move the first significant digit right; for "0.0000000015" the digits become
    // "15" with point 1.
    point -= std::int64_t(first);
    // All zeros, or a first significant digit past the tenths of a nanosecond, rounds to zero.
    if (digits.empty() || point < 0)
        return 0;
    // More than 19 integer digits could overflow the unsigned accumulator.
    if (point > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (std::int64_t i = 0; i < point; ++i)
        value = value * 10 + (size_t(i) < digits.size() ? std::uint64_t(digits[size_t(i)] - '0') : 0);
    // The first dropped digit decides the rounding: 1.5 ns becomes 2.
    if (size_t(point) < digits.size() && digits[size_t(point)] >= '5')
        ++value; // half a nanosecond or more rounds away from zero
    // Magnitudes beyond the bound, about 3.2e18 ns, are rejected, which also keeps the negation
    // below within int64.
    if (value > maxElapsedNanoseconds)
        return std::nullopt;
    return negative ? -std::int64_t(value) : std::int64_t(value);
}

// The nanoseconds as the shortest decimal of seconds that reads back to them.
std::string secondsText(std::chrono::nanoseconds elapsed)
{
    const std::int64_t count = elapsed.count();
    // The magnitude is formed in unsigned arithmetic, so the most negative count does not
    // overflow.
    const std::uint64_t magnitude = count < 0 ? 0 - std::uint64_t(count) : std::uint64_t(count);
    std::string text = (count < 0 ? "-" : "") + std::to_string(magnitude / 1'000'000'000);
    if (const std::uint64_t fraction = magnitude % 1'000'000'000) {
        std::string digits = std::to_string(fraction);
        digits.insert(0, 9 - digits.size(), '0');
        // Fraction digits are zero-padded to nine and trailing zeros trimmed: 12500000000 ns gives
        // "12" and "5", so "12.5"; whole seconds get no point.
        digits.erase(digits.find_last_not_of('0') + 1);
        text += "." + digits;
    }
    return text;
}

} // namespace

AppStatus AppStatus::recording(std::chrono::system_clock::time_point startedAt, std::string kind)
{
    AppStatus status = withCase(Case::recording);
    status.startedAt = startedAt;
    status.recordingKind = std::move(kind);
    return status;
}

AppStatus AppStatus::transcribing(std::int64_t done, std::int64_t total, std::string file, std::int64_t percent)
{
    AppStatus status = withCase(Case::transcribing);
    status.done = done;
    status.total = total;
    status.file = std::move(file);
    status.percent = percent;
    return status;
}

AppStatus AppStatus::queued(std::int64_t count)
{
    AppStatus status = withCase(Case::queued);
    status.count = count;
    return status;
}

AppStatus AppStatus::waitingForService(std::int64_t count)
{
    AppStatus status = withCase(Case::waitingForService);
    status.count = count;
    return status;
}

AppStatus AppStatus::error(std::string message)
{
    AppStatus status = withCase(Case::error);
    status.message = std::move(message);
    return status;
}

bool AppStatus::operator==(const AppStatus& other) const
{
    // Only the payload fields of the shared case are compared; leftover fields of other cases do
    // not matter.
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Case::recording: return startedAt == other.startedAt && recordingKind == other.recordingKind;
    case Case::transcribing:
        return done == other.done && total == other.total && file == other.file && percent == other.percent;
    case Case::queued:
    case Case::waitingForService: return count == other.count;
    case Case::error: return message == other.message;
    default: return true;
    }
}

std::string_view AppStatus::caseName(Case kind)
{
    switch (kind) {
    case Case::recording: return "recording";
    case Case::transcribing: return "transcribing";
    case Case::queued: return "queued";
    case Case::error: return "error";
    case Case::idle: return "idle";
    case Case::preRoll: return "preRoll";
    case Case::windDown: return "windDown";
    case Case::waitingForMemory: return "waitingForMemory";
    case Case::waitingForService: return "waitingForService";
    }
    // Reached only for a value outside the listed cases.
    return "idle";
}

std::string AppStatus::spec(std::chrono::system_clock::time_point now) const
{
    const std::string name(caseName(kind));
    switch (kind) {
    case Case::recording:
        return name + ":" + secondsText(std::chrono::duration_cast<std::chrono::nanoseconds>(now - startedAt)) + ":"
            + recordingKind;
    case Case::transcribing:
        return name + ":" + std::to_string(done) + "/" + std::to_string(total) + ":" + std::to_string(percent) + ":"
            + file;
    case Case::queued:
    case Case::waitingForService: return name + ":" + std::to_string(count);
    case Case::error: return name + ":" + message;
    default: return name;
    }
}

std::optional<AppStatus> AppStatus::fromSpec(std::string_view spec, std::chrono::system_clock::time_point now)
{
    // Payload-free cases match only the whole text, so "idle:x" falls through and is rejected.
    for (const Case plain : {Case::idle, Case::preRoll, Case::windDown, Case::waitingForMemory}) {
        if (spec == caseName(plain))
            return withCase(plain);
    }
    std::string_view rest = spec;
    const auto name = field(rest);
    if (!name)
        return std::nullopt;
    if (*name == "queued" || *name == "waitingForService") {
        const auto count = integerField(rest);
        if (!count)
            return std::nullopt;
        // The count may be negative or zero; only its digits are checked.
        return *name == "queued" ? queued(*count) : waitingForService(*count);
    }
    if (*name == "error")
        return error(std::string(rest));
    if (*name == "transcribing") {
        const auto progress = field(rest);
        const auto percentText = field(rest);
        // Two more ':'-separated fields are needed before the file name;
        // "transcribing:1/3:40:a:b.m4a" gives the file "a:b.m4a".
        if (!progress || !percentText)
            return std::nullopt;
        const size_t slash = progress->find('/');
        if (slash == std::string_view::npos)
            return std::nullopt;
        const auto done = integerField(progress->substr(0, slash));
        const auto total = integerField(progress->substr(slash + 1));
        const auto percent = integerField(*percentText);
        if (!done || !total || !percent)
            return std::nullopt;
        return transcribing(*done, *total, std::string(rest), *percent);
    }
    if (*name == "recording") {
        const auto elapsedText = field(rest);
        if (!elapsedText)
            return std::nullopt;
        const auto elapsed = nanosecondsField(*elapsedText);
        if (!elapsed)
            return std::nullopt;
        const auto offset = std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(*elapsed));
        // A negative elapsed time puts the start after now.
        return recording(now - offset, std::string(rest));
    }
    return std::nullopt;
}

} // namespace ostrel
