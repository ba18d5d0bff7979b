/*
 * Builds session folder names of the form dd.MM.yyyy-HH.mm-kind[-suffix] in a given time zone,
 * recognises such names by kind, and finds or creates a free folder by appending -2, -3 and so on.
 * sanitize reduces any text to ASCII letters, digits, dashes and underscores, one output byte per
 * character, so a suffix holds no slash or other separator. folderName and namesKind must agree on
 * the stamp layout.
 */
#include "OstrelCore/Sessions/SessionPathBuilder.hpp"

#include "OstrelCore/Text/UTF8.hpp"
#include "OstrelCore/Text/UnicodeText.hpp"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include <sys/stat.h>

namespace ostrel::SessionPathBuilder {

namespace {

bool keptAsIs(std::string_view character)
{
    // A multi-byte character such as é is never kept; only single-byte ASCII from the set below.
    if (character.size() != 1)
        return false;
    const char c = character[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

std::string sanitize(std::string_view text, std::size_t maxLength)
{
    const std::string valid = UTF8::sanitized(text);
    std::string out;
    for (const auto character : UnicodeText::characters(valid)) {
        // maxLength counts output bytes, which equal characters here because each character
        // becomes one byte; "Café à" with a limit of 4 gives "Caf_".
        if (out.size() >= maxLength)
            break;
        out += keptAsIs(character) ? character[0] : '_';
    }
    return out;
}

std::string folderName(SessionDate date, std::string_view kind, std::optional<std::string_view> suffix,
                       std::string_view timeZoneID)
{
    UErrorCode status = U_ZERO_ERROR;
    // en_US_POSIX: Latin digits and the Gregorian calendar whatever the user's settings.
    icu::SimpleDateFormat format(icu::UnicodeString("dd.MM.yyyy-HH.mm", -1, US_INV), icu::Locale("en_US_POSIX"),
                                 status);
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(
        icu::UnicodeString::fromUTF8(icu::StringPiece(timeZoneID.data(), static_cast<int32_t>(timeZoneID.size())))));
    // An unknown zone ID yields ICU's Unknown zone rather than null; GMT replaces it so the name
    // still carries a real time.
    if (*zone == icu::TimeZone::getUnknown())
        zone.reset(icu::TimeZone::getGMT()->clone());
    // adoptTimeZone takes ownership, hence release.
    format.adoptTimeZone(zone.release());
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    format.format(static_cast<UDate>(millis), text);
    std::string name;
    text.toUTF8String(name);
    if (U_FAILURE(status))
        name = formatSessionDate(date).substr(0, 16); // never happens with a fixed pattern; stay usable
    name += "-";
    name += kind;
    // A suffix longer than maxSuffixCharacters, counted after UTF-8 repair, is dropped entirely
    // rather than shortened; an accepted one still passes through sanitize with a limit of 60.
    if (suffix && !suffix->empty() && UnicodeText::characterCount(UTF8::sanitized(*suffix)) <= maxSuffixCharacters) {
        name += "-";
        name += sanitize(*suffix, 60);
    }
    return name;
}

bool namesKind(std::string_view name, std::string_view kind)
{
    // "dd.MM.yyyy-HH.mm": digits but for the separators at these places.
    constexpr std::string_view stamp = "00.00.0000-00.00";
    // The name must hold the 16-character stamp, a dash and the kind: kind "rec" needs at least 20
    // characters.
    if (kind.empty() || name.size() < stamp.size() + 1 + kind.size())
        return false;
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (stamp[i] == '0' ? !digit : name[i] != stamp[i])
            return false;
    }
    std::string_view rest = name.substr(stamp.size());
    if (rest.front() != '-' || rest.substr(1, kind.size()) != kind)
        return false;
    rest.remove_prefix(1 + kind.size());
    // The kind must end the name or be followed by a dash, so kind "rec" does not match a name
    // ending "-record".
    return rest.empty() || rest.front() == '-';
}

std::string currentTimeZoneID()
{
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
    icu::UnicodeString id;
    zone->getID(id);
    std::string out;
    id.toUTF8String(out);
    return out;
}

std::string uniqueFolderName(const std::string& base, const std::function<bool(const std::string&)>& exists)
{
    if (!exists(base))
        return base;
    // The plain base counts as number one, so the first alternative tried is base-2.
    for (std::uint64_t n = 2;; ++n) {
        std::string candidate = base + "-" + std::to_string(n);
        if (!exists(candidate))
            return candidate;
    }
}

std::filesystem::path createUniqueFolder(const std::filesystem::path& root, const std::string& base)
{
    // mkdir tests and claims the name in one step, so two processes cannot both get the same
    // folder as they could with a separate existence check; the folder is created with mode 0700.
    for (std::uint64_t n = 1;; ++n) {
        const auto folder = root / (n == 1 ? base : base + "-" + std::to_string(n));
        if (::mkdir(folder.c_str(), 0700) == 0)
            return folder;
        // Anything at the name, even a file or a dangling link, makes it taken.
        if (errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), "cannot create " + folder.string());
    }
}

} // namespace ostrel::SessionPathBuilder
