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
        // A file the service could not read as audio; the payload is the
        // decoder's reason.
        audioUnreadable,
    };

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
    static OstrelError audioUnreadable(std::string reason);

    // Rebuilds the few errors a service reply can carry; nothing for any other text.
    static std::optional<OstrelError> fromReplyCode(std::string_view reply);
    // The service's reply for this error: its code, and for an unreadable
    // file ": " and the reason after it, which the user is shown.
    std::string replyText() const;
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
