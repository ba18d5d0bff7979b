/*
 * Maps each OstrelError case to its dotted code and back. fixedCode names every case's code and
 * returns an empty string past the last case, which ends the loops in everyCode and fromReplyCode
 * that walk the cases from 0. The constructor builds the log description once from code() and the
 * payload. replyText writes the reply and fromReplyCode parses it, with ": " and the payload only
 * for the four cases that repliesWithReason names. A missing model carries its model name inside
 * the code itself.
 */
#include "OstrelCore/Errors/OstrelError.hpp"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace ostrel {
namespace {

constexpr std::string_view kModelMissingPrefix = "model.missing.";
constexpr std::string_view kAudioUnreadable = "audio.unreadable";
constexpr std::string_view kSourceUnreadable = "source.unreadable";
constexpr std::string_view kSessionUnreadable = "session.unreadable";
constexpr std::string_view kInstallationDamaged = "installation.damaged";
// Between the unreadable file's code and its reason in a reply.
constexpr std::string_view kReasonSeparator = ": ";

const char* fixedCode(OstrelError::Case kind)
{
    using C = OstrelError::Case;
    switch (kind) {
    case C::recordingAssetWriter: return "recording.assetwriter";
    case C::transcriptionModelLoad: return "transcription.model_load";
    case C::diarizationModelLoad: return "diarization.model_load";
    // The prefix alone; code() appends the model name from the payload.
    case C::modelMissing: return "model.missing.";
    case C::engineUnsupported: return "engine.unsupported";
    case C::recordingNoMic: return "recording.no_mic";
    case C::recordingUserAbort: return "recording.user_abort";
    case C::transcriptionShort: return "transcription.short";
    case C::transcriptionNoAudio: return "transcription.no_audio";
    case C::transcriptionOOM: return "transcription.oom";
    case C::transcriptionCancelled: return "transcription.cancelled";
    case C::storageFull: return "storage.full";
    case C::permissionsDeniedMic: return "permissions.denied.mic";
    case C::xpcUnavailable: return "xpc.unavailable";
    case C::appNotInstalled: return "app.not_installed";
    case C::transcriptionThreads: return "transcription.threads";
    // A string_view made from a literal points at that literal, which ends in a null, so data()
    // serves as a C string.
    case C::audioUnreadable: return kAudioUnreadable.data();
    case C::sourceMissing: return "source.missing";
    case C::sourceUnreadable: return kSourceUnreadable.data();
    case C::sessionUnreadable: return kSessionUnreadable.data();
    case C::installationDamaged: return kInstallationDamaged.data();
    }
    return "";
}

// The cases whose reply carries their payload after the code.
bool repliesWithReason(OstrelError::Case kind)
{
    using C = OstrelError::Case;
    // Exactly audioUnreadable, sourceUnreadable, sessionUnreadable and installationDamaged.
    return kind == C::audioUnreadable || kind == C::sourceUnreadable || kind == C::sessionUnreadable
           || kind == C::installationDamaged;
}

// Replies are compared in characters (grapheme clusters): a combining mark right
// after the prefix's final "." merges with it, so such a text has no such prefix.
bool isCharacterBoundary(std::string_view text, size_t byteOffset)
{
    // The start and the end of the text always count as boundaries.
    if (byteOffset == 0 || byteOffset >= text.size())
        return true;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // If ICU cannot make the iterator, the offset counts as a boundary and the prefix is accepted.
    if (U_FAILURE(status))
        return true;
    // The byte offset becomes a UTF-16 offset by converting the prefix alone and taking its
    // length.
    const icu::UnicodeString prefix = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(byteOffset)));
    const icu::UnicodeString whole = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    it->setText(whole);
    // Example: "model.missing." followed by U+0301 and a name has no boundary at byte 14, so no
    // model name is taken.
    return it->isBoundary(prefix.length());
}

} // namespace

OstrelError::OstrelError(Case kind, std::string payload)
    : kind_(kind), payload_(std::move(payload))
{
    // Example: for modelMissing with payload "base", bracket is "[model.missing.base]".
    const std::string bracket = "[" + code() + "]";
    switch (kind_) {
    case Case::recordingAssetWriter: description_ = bracket + " asset writer failed: " + payload_; break;
    case Case::transcriptionModelLoad: description_ = bracket + " model load failed: " + payload_; break;
    case Case::diarizationModelLoad: description_ = bracket + " diarization model load failed: " + payload_; break;
    case Case::engineUnsupported:
    case Case::audioUnreadable:
    case Case::sourceUnreadable:
    case Case::sessionUnreadable:
    case Case::installationDamaged: description_ = payload_.empty() ? bracket : bracket + " " + payload_; break;
    // modelMissing lands here too, since its payload is already inside the code.
    default: description_ = bracket; break;
    }
}

// These are the cases built from a text; the factories of the other cases pass an empty payload.
bool OstrelError::hasPayload() const noexcept
{
    switch (kind_) {
    case Case::recordingAssetWriter:
    case Case::transcriptionModelLoad:
    case Case::diarizationModelLoad:
    case Case::modelMissing:
    case Case::engineUnsupported:
    case Case::audioUnreadable:
    case Case::sourceUnreadable:
    case Case::sessionUnreadable:
    case Case::installationDamaged:
        return true;
    default:
        return false;
    }
}

std::vector<std::string> OstrelError::everyCode(std::span<const std::string_view> modelNames)
{
    std::vector<std::string> codes;
    // The cases count up from 0 and fixedCode names each one (the switch is
    // checked for completeness); the first value past the last names none.
    for (int value = 0;; ++value) {
        const auto kind = static_cast<Case>(value);
        const std::string_view code = fixedCode(kind);
        if (code.empty())
            break;
        // Every case but modelMissing adds its fixed code once.
        if (kind != Case::modelMissing) {
            codes.emplace_back(code);
            continue;
        }
        // An empty modelNames yields no missing-model code at all.
        for (const auto name : modelNames)
            codes.push_back(std::string(code) + std::string(name));
    }
    return codes;
}

std::string OstrelError::code() const
{
    if (kind_ == Case::modelMissing)
        return std::string(kModelMissingPrefix) + payload_;
    return fixedCode(kind_);
}

// Each factory stores its text as the payload; the cases without one get an empty string.
OstrelError OstrelError::recordingAssetWriter(std::string text) { return {Case::recordingAssetWriter, std::move(text)}; }
OstrelError OstrelError::transcriptionModelLoad(std::string text) { return {Case::transcriptionModelLoad, std::move(text)}; }
OstrelError OstrelError::diarizationModelLoad(std::string text) { return {Case::diarizationModelLoad, std::move(text)}; }
OstrelError OstrelError::modelMissing(std::string modelName) { return {Case::modelMissing, std::move(modelName)}; }
OstrelError OstrelError::engineUnsupported(std::string text) { return {Case::engineUnsupported, std::move(text)}; }
OstrelError OstrelError::recordingNoMic() { return {Case::recordingNoMic, {}}; }
OstrelError OstrelError::recordingUserAbort() { return {Case::recordingUserAbort, {}}; }
OstrelError OstrelError::transcriptionShort() { return {Case::transcriptionShort, {}}; }
OstrelError OstrelError::transcriptionNoAudio() { return {Case::transcriptionNoAudio, {}}; }
OstrelError OstrelError::transcriptionOOM() { return {Case::transcriptionOOM, {}}; }
OstrelError OstrelError::transcriptionCancelled() { return {Case::transcriptionCancelled, {}}; }
OstrelError OstrelError::storageFull() { return {Case::storageFull, {}}; }
OstrelError OstrelError::permissionsDeniedMic() { return {Case::permissionsDeniedMic, {}}; }
OstrelError OstrelError::xpcUnavailable() { return {Case::xpcUnavailable, {}}; }
OstrelError OstrelError::appNotInstalled() { return {Case::appNotInstalled, {}}; }
OstrelError OstrelError::transcriptionThreads() { return {Case::transcriptionThreads, {}}; }
OstrelError OstrelError::audioUnreadable(std::string reason) { return {Case::audioUnreadable, std::move(reason)}; }
OstrelError OstrelError::sourceMissing() { return {Case::sourceMissing, {}}; }
OstrelError OstrelError::sourceUnreadable(std::string detail) { return {Case::sourceUnreadable, std::move(detail)}; }
OstrelError OstrelError::sessionUnreadable(std::string detail) { return {Case::sessionUnreadable, std::move(detail)}; }
OstrelError OstrelError::installationDamaged(std::string reason) { return {Case::installationDamaged, std::move(reason)}; }

OstrelError OstrelError::audioUnreadable(Unreadable reason, std::string_view detail)
{
    // Example: damaged with the detail "bad header" gives the payload "damaged: bad header".
    std::string payload(word(reason));
    if (!detail.empty())
        payload += std::string(kReasonSeparator) + std::string(detail);
    return audioUnreadable(std::move(payload));
}

std::string_view OstrelError::word(Unreadable reason)
{
    switch (reason) {
    case Unreadable::notAudio: return "not_audio";
    case Unreadable::empty: return "empty";
    case Unreadable::damaged: return "damaged";
    case Unreadable::unsupported: return "unsupported";
    case Unreadable::noAudioTrack: return "no_audio_track";
    }
    // Only reached for a value outside the enum.
    return "";
}

std::optional<OstrelError::Unreadable> OstrelError::unreadableReason() const
{
    if (kind_ != Case::audioUnreadable)
        return std::nullopt;
    const std::string_view payload = payload_;
    // With no separator, find gives npos and the whole payload is compared as the word, so "empty"
    // alone yields Unreadable::empty.
    const std::string_view first = payload.substr(0, payload.find(kReasonSeparator));
    for (const Unreadable reason : unreadableReasons)
        if (word(reason) == first)
            return reason;
    return std::nullopt;
}

std::string OstrelError::replyText() const
{
    // Other payloads stay out of the reply: a model name is already in the code, and texts such as
    // an asset writer's are not sent. An empty payload gives the code alone.
    if (repliesWithReason(kind_) && !payload_.empty())
        return code() + std::string(kReasonSeparator) + payload_;
    return code();
}

std::optional<OstrelError> OstrelError::fromReplyCode(std::string_view reply)
{
    // The reply must be strictly longer than the prefix, so the bare prefix names no model; the
    // loop below skips modelMissing, so that reply yields nothing.
    if (reply.size() > kModelMissingPrefix.size() && reply.substr(0, kModelMissingPrefix.size()) == kModelMissingPrefix
        && isCharacterBoundary(reply, kModelMissingPrefix.size()))
        return modelMissing(std::string(reply.substr(kModelMissingPrefix.size())));
    // Every other case by its code alone, or with its reason after it where
    // its reply carries one. The cases count up from 0 (see everyCode).
    for (int value = 0;; ++value) {
        const auto kind = static_cast<Case>(value);
        const std::string_view code = fixedCode(kind);
        if (code.empty())
            break;
        // starts_with only matches the code as a prefix; what follows it decides whether this case
        // is meant.
        if (kind == Case::modelMissing || !reply.starts_with(code))
            continue;
        const std::string_view rest = reply.substr(code.size());
        // A case that carries its text elsewhere, such as recordingAssetWriter, comes back here
        // with an empty payload.
        if (rest.empty())
            return OstrelError(kind, {});
        if (repliesWithReason(kind) && rest.starts_with(kReasonSeparator))
            return OstrelError(kind, std::string(rest.substr(kReasonSeparator.size())));
    }
    return std::nullopt;
}

} // namespace ostrel
