// Who speaks in a transcript turn: the local user ("me", the microphone of a
// two-channel recording), a lettered or numbered speaker of the system channel
// or an imported file, or a speaker of a microphone-only recording.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

class SpeakerLabel {
public:
    enum class Kind { me, speaker, microphone };

    static SpeakerLabel me() { return SpeakerLabel(Kind::me, std::nullopt); }
    static SpeakerLabel speaker(std::string name) { return SpeakerLabel(Kind::speaker, std::move(name)); }
    static SpeakerLabel microphone(std::optional<std::string> name = std::nullopt)
    {
        return SpeakerLabel(Kind::microphone, std::move(name));
    }

    Kind kind() const { return kind_; }
    // Always set for speaker, never for me, optional for microphone.
    const std::optional<std::string>& name() const { return name_; }

    // The name shown in the transcript text, from the core string table of the
    // locale (the transcript's language code).
    std::string displayName(std::string_view localeID) const;
    std::string displayName() const { return displayName("en"); }

    // Case and payload; an unnamed microphone equals only an unnamed one.
    // Names compare by canonical equivalence.
    bool operator==(const SpeakerLabel& other) const;

private:
    SpeakerLabel(Kind kind, std::optional<std::string> name) : kind_(kind), name_(std::move(name)) {}

    Kind kind_;
    std::optional<std::string> name_;
};

struct SpeakerLabelHash {
    std::size_t operator()(const SpeakerLabel& label) const;
};

} // namespace ostrel
