// Checks a whisper.cpp model file before whisper.cpp sees it: ggml aborts the
// whole process on many malformed files, which would take every queued job
// down with the service. Reads only the header, vocabulary and tensor table.
// The model downloader uses it too, to tell a file that no length vouched
// for whole: every tensor the hyper-parameters call for, with its data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace ostrel::GgmlWhisperModelCheck {

struct Hyperparameters {
    int32_t nVocab = 0, nAudioCtx = 0, nAudioState = 0, nAudioHead = 0, nAudioLayer = 0;
    int32_t nTextCtx = 0, nTextState = 0, nTextHead = 0, nTextLayer = 0, nMels = 0, ftype = 0;
};

// The model's hyper-parameters, or std::runtime_error naming what is wrong:
// bad magic, implausible sizes, context sizes, mel bands or a filter table
// other than whisper.cpp's, a file type it cannot run (all-f32 weights make
// f32 convolutions, which this ggml aborts on), a truncated vocabulary, an
// unknown, missing, repeated or mis-shaped tensor, a tensor of another type
// than whisper.cpp allocates for it, or tensor data beyond the end of the file.
Hyperparameters validate(const std::filesystem::path& file);

} // namespace ostrel::GgmlWhisperModelCheck
