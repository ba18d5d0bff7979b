// The whisper command's usage, registered by ostrelctl and ostrelctl-ml alike.
#pragma once

namespace ostrelctl {

inline constexpr const char* kWhisperUsage =
    "whisper transcribe FILE [--language L] [--models DIR]   (defaults: --language auto, --models the models folder)";

} // namespace ostrelctl
