// The one error type of both programs. Each case has a stable dotted code: the
// language in which failures cross from the service to the application and
// reach the user (as the localisation key "error." + code).
#pragma once

#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class OstrelError : public std::exception {
public:
    enum class Case {
        recordingAssetWriter,
        transcriptionModelLoad,
        diarizationModelLoad,
        modelMissing,
        engineUnsupported,
        recordingNoMic,
        recordingUserAbort,
        transcriptionShort,
        transcriptionNoAudio,
        transcriptionOOM,
        transcriptionCancelled,
        storageFull,
        permissionsDeniedMic,
        xpcUnavailable,
        appNotInstalled,
        // The process may start no more threads (its limit on processes and
        // threads, a full pids cgroup): not a shortage of memory.
        transcriptionThreads,
        // A file the service could not read as audio; the payload is the
        // reason's word (Unreadable), ": " and the decoder's own text.
        audioUnreadable,
        // The job's audio file is not there (also written by the application
        // for a session whose audio went missing).
        sourceMissing,
        // The system refused or failed to read the job's audio file
        // (permissions, I/O); the payload is the system's text.
        sourceUnreadable,
        // The session's own record (meta.json) is gone or cannot be read;
        // the payload is the reader's text.
        sessionUnreadable,
        // The program's own parts are damaged or of another build (the
        // service's engines' module); the payload is the reason.
        installationDamaged,
    };

    // Why a file is no audio the service can read. Each has a stable word,
    // the first of an audioUnreadable payload ("not_audio: <decoder text>").
    enum class Unreadable { notAudio, empty, damaged, unsupported, noAudioTrack };
    static constexpr Unreadable unreadableReasons[] = {Unreadable::notAudio, Unreadable::empty, Unreadable::damaged,
                                                       Unreadable::unsupported, Unreadable::noAudioTrack};
    static std::string_view word(Unreadable reason);

    static OstrelError recordingAssetWriter(std::string text);
    static OstrelError transcriptionModelLoad(std::string text);
    static OstrelError diarizationModelLoad(std::string text);
    static OstrelError modelMissing(std::string modelName);
    static OstrelError engineUnsupported(std::string text);
    static OstrelError recordingNoMic();
    static OstrelError recordingUserAbort();
    static OstrelError transcriptionShort();
    static OstrelError transcriptionNoAudio();
    static OstrelError transcriptionOOM();
    static OstrelError transcriptionCancelled();
    static OstrelError storageFull();
    static OstrelError permissionsDeniedMic();
    static OstrelError xpcUnavailable();
    static OstrelError appNotInstalled();
    static OstrelError transcriptionThreads();
    static OstrelError audioUnreadable(std::string reason);
    // "<word>: <detail>", or the word alone for an empty detail.
    static OstrelError audioUnreadable(Unreadable reason, std::string_view detail);
    static OstrelError sourceMissing();
    static OstrelError sourceUnreadable(std::string detail);
    static OstrelError sessionUnreadable(std::string detail);
    static OstrelError installationDamaged(std::string reason);

    // Rebuilds the error a service reply carries: every code comes back as
    // its case (a payload only where the reply carries one, see replyText);
    // nothing for any other text.
    static std::optional<OstrelError> fromReplyCode(std::string_view reply);
    // The service's reply for this error and what meta.json records of it:
    // its code, and for an unreadable file, source or session and a damaged
    // installation ": " and the payload after it (the raw reason stays with the code; the user is shown
    // a text chosen by the code and the reason's word, never the raw text).
    std::string replyText() const;
    // The reason's word at the start of an audioUnreadable payload; nothing
    // for another case or an unknown word.
    std::optional<Unreadable> unreadableReason() const;
    // Every code an error can carry: each case's own, and the missing-model
    // code once for each of `modelNames`. A new case joins by itself.
    static std::vector<std::string> everyCode(std::span<const std::string_view> modelNames);

    Case kind() const noexcept { return kind_; }
    bool hasPayload() const noexcept;
    const std::string& payload() const noexcept { return payload_; }

    std::string code() const;
    // One-line log form: "[" + code + "]" and, for some cases, the payload.
    const std::string& description() const noexcept { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const OstrelError& other) const noexcept
    {
        return kind_ == other.kind_ && payload_ == other.payload_;
    }

private:
    OstrelError(Case kind, std::string payload);

    Case kind_;
    std::string payload_;
    std::string description_;
};

} // namespace ostrel
