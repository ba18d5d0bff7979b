#include "OstrelApp/AppStatus.hpp"

#include <charconv>
#include <cmath>

namespace ostrel {

namespace {

std::optional<std::int64_t> integerField(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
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

std::string secondsText(double seconds)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    return ec == std::errc() ? std::string(buffer, end) : std::string("0");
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

AppStatus AppStatus::error(std::string message)
{
    AppStatus status = withCase(Case::error);
    status.message = std::move(message);
    return status;
}

bool AppStatus::operator==(const AppStatus& other) const
{
    if (kind != other.kind)
        return false;
    switch (kind) {
    case Case::recording: return startedAt == other.startedAt && recordingKind == other.recordingKind;
    case Case::transcribing:
        return done == other.done && total == other.total && file == other.file && percent == other.percent;
    case Case::queued: return count == other.count;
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
    }
    return "idle";
}

std::string AppStatus::spec(std::chrono::system_clock::time_point now) const
{
    const std::string name(caseName(kind));
    switch (kind) {
    case Case::recording:
        return name + ":" + secondsText(std::chrono::duration<double>(now - startedAt).count()) + ":" + recordingKind;
    case Case::transcribing:
        return name + ":" + std::to_string(done) + "/" + std::to_string(total) + ":" + std::to_string(percent) + ":"
            + file;
    case Case::queued: return name + ":" + std::to_string(count);
    case Case::error: return name + ":" + message;
    default: return name;
    }
}

std::optional<AppStatus> AppStatus::fromSpec(std::string_view spec, std::chrono::system_clock::time_point now)
{
    for (const Case plain : {Case::idle, Case::preRoll, Case::windDown, Case::waitingForMemory}) {
        if (spec == caseName(plain))
            return withCase(plain);
    }
    std::string_view rest = spec;
    const auto name = field(rest);
    if (!name)
        return std::nullopt;
    if (*name == "queued") {
        const auto count = integerField(rest);
        return count ? std::optional(queued(*count)) : std::nullopt;
    }
    if (*name == "error")
        return error(std::string(rest));
    if (*name == "transcribing") {
        const auto progress = field(rest);
        const auto percentText = field(rest);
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
        double elapsed = 0;
        const auto [end, ec] = std::from_chars(elapsedText->data(), elapsedText->data() + elapsedText->size(), elapsed);
        // A century bounds the time point arithmetic.
        if (ec != std::errc() || end != elapsedText->data() + elapsedText->size() || elapsedText->empty()
            || !std::isfinite(elapsed) || std::fabs(elapsed) > 3.2e9)
            return std::nullopt;
        const auto offset = std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(std::llround(elapsed * 1e9)));
        return recording(now - offset, std::string(rest));
    }
    return std::nullopt;
}

} // namespace ostrel
