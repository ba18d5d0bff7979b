// The service's engines and audio decoder as a module it loads when its first job needs them
// (see EngineRuntime.hpp). Everything below the engines (the log, the thread
// room, the core) resolves against the service program that loads it.
#include "OstrelCore/Models/ModelCatalog.hpp"
#include "OstrelPlatform/ML/MLRuntime.hpp"
#include "OstrelPlatform/Whisper/WhisperRecognizer.hpp"
#include "OstrelService/Audio/AudioLoader.hpp"
#include "OstrelService/Engines/EngineRuntime.hpp"
#include "OstrelService/Engines/GigaAM/GigaAMEngine.hpp"
#include "OstrelService/Engines/Whisper/WhisperEngine.hpp"
#include "OstrelService/Redaction/Redactor.hpp"

namespace ostrel {
namespace {

class LoadedEngineRuntime final : public EngineRuntime {
public:
    int configureThreads(int threads, int reserve) override
    {
        return ml::MLRuntime::configureThreads(threads, reserve);
    }

    std::string describe() override
    {
        // The BLAS kernels (its float32 speed) as OpenBLAS picked them or OPENBLAS_CORETYPE forced them.
        const std::string blasCore = ml::MLRuntime::blasCore();
        return ml::MLRuntime::blasName() + (blasCore.empty() ? "" : " " + blasCore) + ", whisper CPU variant "
               + whisperVariant();
    }

    std::shared_ptr<TranscriptionEngine> makeTranscription(EngineKind kind, const std::filesystem::path& modelsRoot) override
    {
        if (kind == EngineKind::gigaam)
            return std::make_shared<GigaAMEngine>(modelsRoot);
        const std::string whisperDir = ModelCatalog::spec(EngineKind::whisper).dirName;
        return std::make_shared<WhisperEngine>(whisperDir, modelsRoot, modelsRoot / whisperDir);
    }

    StereoChannels loadStereoChannels16k(const std::filesystem::path& file) override
    {
        return AudioLoader::loadStereoChannels16k(file);
    }

    std::vector<float> loadMono16k(const std::filesystem::path& file) override { return AudioLoader::loadMono16k(file); }

    std::shared_ptr<PipelineRedactor> makeRedactor(const std::filesystem::path& modelsRoot) override
    {
        return std::make_shared<Redactor>(modelsRoot);
    }

private:
    // The ggml CPU variant loaded for this machine, or why none loads.
    static std::string whisperVariant()
    {
        try {
            return loadWhisperCpuBackend();
        } catch (const std::exception& e) {
            return std::string("none (") + e.what() + ")";
        }
    }
};

} // namespace
} // namespace ostrel

extern "C" __attribute__((visibility("default"))) ostrel::EngineRuntime& ostrelEngineRuntime()
{
    static ostrel::LoadedEngineRuntime runtime;
    return runtime;
}
