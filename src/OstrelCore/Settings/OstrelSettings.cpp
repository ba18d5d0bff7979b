/*
 * Converts the settings record to and from its stored JSON and derives the engine from it.
 * fromJSON starts from a default record and lets each typed read overwrite one field. The first
 * key with the wrong type throws the local WrongType, so the whole decode gives nothing. toJSON
 * writes the keys in a fixed order. preferredEngine turns the stored engine text into an
 * EngineKind, and resolvedEngine passes it through EngineResolver with the language.
 */
#include "OstrelCore/Settings/OstrelSettings.hpp"

#include "OstrelCore/Settings/EngineResolver.hpp"

#include <limits>

#include <nlohmann/json.hpp>

namespace ostrel {
namespace {

using Json = nlohmann::json;

// An empty tag thrown by the readers and caught only in fromJSON.
struct WrongType {};

// A missing or null key keeps the default; any other JSON type fails the whole decode.
void read(const Json& object, const char* key, bool& field)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return;
    if (!it->is_boolean())
        throw WrongType{};
    field = it->get<bool>();
}

void read(const Json& object, const char* key, std::string& field)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return;
    if (!it->is_string())
        throw WrongType{};
    field = it->get<std::string>();
}

void read(const Json& object, const char* key, std::optional<std::string>& field)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        // A missing or null key means no value.
        field.reset();
        return;
    }
    if (!it->is_string())
        throw WrongType{};
    field = it->get<std::string>();
}

// Integers are signed 64-bit. A number written with a fraction or exponent is
// the wrong type, even when its value is whole: once parsed as a double it can
// no longer be told apart from its neighbours (-2^63 - 1 rounds to -2^63).
// A value beyond the signed range (2^63 parses as unsigned) is the wrong type too.
void read(const Json& object, const char* key, int64_t& field)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return;
    // nlohmann also reports unsigned values as integers, so the unsigned case is checked first:
    // 9223372036854775807 is kept, while 9223372036854775808 arrives unsigned and fails.
    if (it->is_number_unsigned()) {
        const uint64_t value = it->get<uint64_t>();
        if (value > uint64_t(std::numeric_limits<int64_t>::max()))
            throw WrongType{};
        field = int64_t(value);
        return;
    }
    if (it->is_number_integer()) {
        field = it->get<int64_t>();
        return;
    }
    // Anything else fails, including 30.0, true and "30".
    throw WrongType{};
}

} // namespace

const OstrelSettings& OstrelSettings::defaults()
{
    // Built once, on first use, from the member initialisers.
    static const OstrelSettings value{};
    return value;
}

std::string OstrelSettings::toJSON() const
{
    // ordered_json keeps insertion order, so the keys come out in the order written here.
    nlohmann::ordered_json j;
    j["launchAtLogin"] = launchAtLogin;
    j["language"] = language;
    j["showNotifications"] = showNotifications;
    if (microphoneUID)
        j["microphoneUID"] = *microphoneUID;
    j["preRollSeconds"] = preRollSeconds;
    j["watchdogSeconds"] = watchdogSeconds;
    j["minCallDurationSeconds"] = minCallDurationSeconds;
    j["aacBitrateKbps"] = aacBitrateKbps;
    if (libraryFolderPath)
        j["libraryFolderPath"] = *libraryFolderPath;
    j["copyDroppedToLibrary"] = copyDroppedToLibrary;
    j["autoCleanupDays"] = autoCleanupDays;
    j["diarizationEngine"] = diarizationEngine;
    j["idleUnloadSeconds"] = idleUnloadSeconds;
    j["echoCancellation"] = echoCancellation;
    j["uiLanguage"] = uiLanguage;
    j["recordingConsentReminder"] = recordingConsentReminder;
    j["sttEngine"] = sttEngine;
    j["redactPII"] = redactPII;
    return j.dump(); // strict: invalid UTF-8 throws
}

std::optional<OstrelSettings> OstrelSettings::fromJSON(std::string_view bytes)
{
    // With exceptions off, malformed bytes parse to a discarded value, which is not an object, so
    // they give nothing, as "[]" or "5" do.
    Json object = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (!object.is_object())
        return std::nullopt;
    // Starts from the member defaults; keys that are not read below are ignored.
    OstrelSettings s;
    try {
        read(object, "launchAtLogin", s.launchAtLogin);
        read(object, "language", s.language);
        read(object, "showNotifications", s.showNotifications);
        read(object, "microphoneUID", s.microphoneUID);
        read(object, "preRollSeconds", s.preRollSeconds);
        read(object, "watchdogSeconds", s.watchdogSeconds);
        read(object, "minCallDurationSeconds", s.minCallDurationSeconds);
        read(object, "aacBitrateKbps", s.aacBitrateKbps);
        read(object, "libraryFolderPath", s.libraryFolderPath);
        read(object, "copyDroppedToLibrary", s.copyDroppedToLibrary);
        read(object, "autoCleanupDays", s.autoCleanupDays);
        read(object, "diarizationEngine", s.diarizationEngine);
        read(object, "idleUnloadSeconds", s.idleUnloadSeconds);
        read(object, "echoCancellation", s.echoCancellation);
        read(object, "uiLanguage", s.uiLanguage);
        read(object, "recordingConsentReminder", s.recordingConsentReminder);
        read(object, "sttEngine", s.sttEngine);
        read(object, "redactPII", s.redactPII);
    } catch (const WrongType&) {
        return std::nullopt;
    }
    return s;
}

OstrelSettings OstrelSettings::preservingLibraryLocation(const OstrelSettings& other) const
{
    OstrelSettings copy = *this;
    // Takes other's path even when it is empty, so an absent path there clears this one.
    copy.libraryFolderPath = other.libraryFolderPath;
    return copy;
}

EngineKind OstrelSettings::preferredEngine() const
{
    // Only the exact text "gigaam" selects GigaAM; "GigaAM" or any other text gives Whisper.
    return sttEngine == "gigaam" ? EngineKind::gigaam : EngineKind::whisper;
}

EngineKind OstrelSettings::resolvedEngine() const
{
    // With sttEngine "gigaam" and language "en", this gives Whisper.
    return EngineResolver::resolve(language, preferredEngine());
}

} // namespace ostrel
