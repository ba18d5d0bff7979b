// Real-time factor of the Whisper engine on 60 s of audio with a random-weight
// model of the base model's dimensions (512 wide, 6 layers, 8 heads), on 4
// threads, and beside it whisper.cpp's own whisper-cli on the same model and
// audio with the decoding options the engine maps to (the ratio is the
// engine's time over the tool's). The model is generated on first run (needs
// python3-numpy).
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelService/Engines/Whisper/WhisperEngine.hpp"
#include "Support/TempEnvironment.hpp"
#include "Support/TestPaths.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

using namespace ostrel;

namespace {

#ifdef OSTREL_WHISPER_CLI
// 16 kHz mono 16-bit PCM.
void writeWav(const std::filesystem::path& file, const std::vector<float>& samples)
{
    std::ofstream out(file, std::ios::binary);
    auto put = [&out](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.put(char((value >> (8 * i)) & 0xff));
    };
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    out << "RIFF";
    put(36 + dataBytes, 4);
    out << "WAVEfmt ";
    for (const auto& [value, bytes] : {std::pair{16u, 4}, {1u, 2}, {1u, 2}, {16000u, 4}, {32000u, 4}, {2u, 2}, {16u, 2}})
        put(value, bytes); // PCM, mono, 16 kHz, 32000 bytes/s, 2-byte frames, 16 bits
    out << "data";
    put(dataBytes, 4);
    for (float v : samples)
        put(uint32_t(uint16_t(int16_t(std::lround(v * 32767.0f)))), 2);
}
#endif

void BM_WhisperBase60s(benchmark::State& state)
{
    test::TempDir dir;
    const auto models = dir.path() / "models";
    const std::string dirName = ModelCatalog::spec(EngineKind::whisper).dirName;
    for (const auto& marker : ModelCatalog::spec(EngineKind::whisper).markers)
        test::writeFile(models / dirName / marker, "{}");
    const std::string command = std::string("/usr/bin/python3 '") + OSTREL_SOURCE_DIR
                                + "/scripts/ml/make_whisper_model.py' '"
                                + (models / dirName / "ggml-model.bin").string()
                                + "' --state 512 --layers 6 --heads 8 --ftype f16";
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("cannot generate the model");
        return;
    }
    std::mt19937 random(1);
    std::normal_distribution<float> noise(0, 0.1f);
    std::vector<float> audio(60 * 16000);
    // 16-bit values, so the tool reads the very samples the engine gets.
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = std::fmod(double(i) / 16000, 3.0) < 2.2
                       ? float(std::lround(std::clamp(noise(random), -1.0f, 1.0f) * 32767.0f)) / 32767.0f
                       : 0.0f;

    WhisperEngine engine(dirName, models, models / dirName);
    engine.prewarm(std::stop_token{});
    double engineSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(engine.transcribe(audio, "en", std::stop_token{}));
        engineSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["rtf"] = benchmark::Counter(double(state.iterations()) * 60.0,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
#ifdef OSTREL_WHISPER_CLI
    writeWav(dir.path() / "audio.wav", audio);
    // The engine's mapping: greedy (-bs 1; the tool's default is a 5-wide
    // beam search) with best_of 5, fallback +0.2, entropy 2.4, log-probability
    // -1, no-speech 0.6, token timestamps (-ojf; -owts would also cut segments
    // at 60 characters), flash attention, no earlier text as prompt (the
    // tool's only way); the same 4 threads.
    const std::string cli = std::string(OSTREL_WHISPER_CLI) + " -m '" + (models / dirName / "ggml-model.bin").string()
                            + "' -f '" + (dir.path() / "audio.wav").string() + "' -l en -t 4 -bs 1 -bo 5 -tp 0 -tpi 0.2"
                            + " -et 2.4 -lpt -1 -nth 0.6 -fa -ojf -of '" + (dir.path() / "cli").string()
                            + "' -np >/dev/null 2>&1";
    if (!std::filesystem::exists(OSTREL_WHISPER_CLI)) {
        state.SkipWithError("whisper-cli is not built: cmake --build <build> --target whisper-cli");
        return;
    }
    double toolSeconds = 0;
    for (int i = 0; i < int(state.iterations()); ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(cli.c_str()) != 0) {
            state.SkipWithError("whisper-cli failed");
            return;
        }
        toolSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["tool_rtf"] = toolSeconds / double(state.iterations()) / 60.0;
    state.counters["engine_over_tool"] = engineSeconds / toolSeconds;
#endif
}
BENCHMARK(BM_WhisperBase60s)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace
