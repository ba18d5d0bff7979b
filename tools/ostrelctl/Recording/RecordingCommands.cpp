// capture encode-track, capture mixdown, capture finalize: the recording's
// files without a sound server.
#include "Command.hpp"

#include "OstrelCapture/AudioMixdown.hpp"
#include "OstrelCapture/IsolatedAudioRecorder.hpp"
#include "OstrelCapture/SessionFinalizer.hpp"
#include "OstrelCore/Sessions/SessionPathBuilder.hpp"
#include "OstrelCore/Settings/OstrelSettings.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>

using namespace ostrel;

namespace ostrelctl {
namespace {

// "-" stands for a track that was not recorded.
std::optional<std::filesystem::path> track(const std::string& arg)
{
    if (arg == "-")
        return std::nullopt;
    return std::filesystem::path(arg);
}

// Builds a random ID of 32 hex digits grouped 8-4-4-4-12. Digit 12 is always '4', and digit 16 is
// hex[8 + d % 4], one of 8, 9, A or B.
std::string newID()
{
    std::random_device device;
    std::uniform_int_distribution<int> digit(0, 15);
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string id;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20)
            id += '-';
        id += i == 12 ? '4' : i == 16 ? hex[8 + digit(device) % 4] : hex[digit(device)];
    }
    return id;
}

// Turns an exception inside the command's work into a message on stderr and exit code 1. Usage
// errors thrown before the call still propagate to the caller.
template <class F>
int reportingFailures(F&& f)
{
    try {
        return f();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

// Reads a raw 32-bit float file and encodes it at the given rate and a bit rate of 64000. It
// prints the frames written and the write errors, and exits 1 if any write failed.
int encodeTrack(Args& args)
{
    const auto rate = args.value("--rate");
    const auto in = args.shift();
    const auto out = args.shift();
    if (!rate || !in || !out)
        throw UsageError{"IN.f32, OUT.m4a and --rate are required"};
    return reportingFailures([&] {
        std::ifstream input(*in, std::ios::binary);
        if (!input)
            throw std::runtime_error(*in + ": cannot be read");
        IsolatedAudioRecorder recorder;
        // A --rate that is not a number makes stod throw, which is reported as a failure.
        recorder.start(*out, std::stod(*rate), 64000);
        std::vector<float> block(1600); // 100 ms at 16 kHz, as capture delivers
        while (input) {
            input.read(reinterpret_cast<char*>(block.data()), std::streamsize(block.size() * sizeof(float)));
            // A short final read passes only the whole floats it got: 6 bytes give 1 float, and
            // the trailing 2 bytes are dropped. The last pass may write an empty span.
            const auto got = size_t(input.gcount()) / sizeof(float);
            recorder.write(std::span(block).first(got));
        }
        recorder.finish();
        std::cout << recorder.framesWritten() << " frames, " << recorder.errorCount() << " write errors\n";
        return recorder.errorCount() == 0 ? 0 : 1;
    });
}

int mixdown(Args& args)
{
    const auto mic = args.shift();
    const auto sys = args.shift();
    const auto out = args.shift();
    if (!mic || !sys || !out)
        throw UsageError{"MIC, SYS and OUT are required"};
    return reportingFailures([&] {
        AudioMixdown::merge(track(*mic), track(*sys), *out);
        return 0;
    });
}

// Finalizes the two tracks into a new, uniquely named "call" session folder under the library,
// stamped with the current time. It prints that folder when finalize returns one.
int finalize(Args& args)
{
    const auto minimum = args.value("--min");
    const auto mic = args.shift();
    const auto sys = args.shift();
    const auto library = args.shift();
    if (!minimum || !mic || !sys || !library)
        throw UsageError{"MIC, SYS, LIBRARY and --min are required"};
    return reportingFailures([&] {
        const auto now = std::chrono::system_clock::now();
        const auto base = SessionPathBuilder::folderName(now, "call", std::nullopt,
                                                         SessionPathBuilder::currentTimeZoneID());
        const auto name = SessionPathBuilder::uniqueFolderName(
            base, [&](const std::string& candidate) { return std::filesystem::exists(*library / std::filesystem::path(candidate)); });
        SessionFinalizer::MetaInput meta;
        meta.id = newID();
        meta.createdAt = now;
        meta.endedAt = now;
        meta.language = OstrelSettings::defaults().language;
        meta.bitrateKbps = 64;
        const auto folder = SessionFinalizer::finalize(track(*mic), track(*sys), std::filesystem::path(*library) / name,
                                                       meta, std::stoi(*minimum));
        if (folder)
            std::cout << folder->string() << "\n";
        return 0;
    });
}

const Registration encode("capture encode-track", "capture encode-track IN.f32 OUT.m4a --rate R", encodeTrack);
const Registration mix("capture mixdown", "capture mixdown MIC SYS OUT    (\"-\" for a track not recorded)", mixdown);
const Registration fin("capture finalize", "capture finalize MIC SYS LIBRARY --min S    (prints the session folder or nothing)",
                       finalize);

} // namespace
} // namespace ostrelctl
