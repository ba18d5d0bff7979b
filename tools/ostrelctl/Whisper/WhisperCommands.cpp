// whisper: runs in ostrelctl-ml, beside whisper.cpp.
#include "Command.hpp"
#include "WhisperUsage.hpp"

namespace ostrelctl {
namespace {

const Registration whisper("whisper", kWhisperUsage, runInMLProgram);

} // namespace
} // namespace ostrelctl
