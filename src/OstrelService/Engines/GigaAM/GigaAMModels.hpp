// The Russian transducer's three compiled models (encoder, one decoder step,
// one joint step) with every model input preallocated once and refilled for
// each prediction. Not thread-safe; two instances may share one loaded set of
// networks and run on two threads at once.
#pragma once

#include "OstrelPlatform/ML/MLModel.hpp"
#include "OstrelPlatform/ML/MultiArray.hpp"
#include "OstrelService/Engines/GigaAM/TransducerSteps.hpp"

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ostrel {

class GigaAMModels : public TransducerSteps {
public:
    static constexpr int featureFrames = 2999;
    static constexpr int melBands = 64;
    static constexpr int logitCount = 1025;
    static constexpr const char* encoderPackage = "GigaAMv3Encoder.mlpackage";
    static constexpr const char* decoderPackage = "GigaAMv3DecoderStep.mlpackage";
    static constexpr const char* jointPackage = "GigaAMv3JointStep.mlpackage";
    static constexpr const char* cacheFolder = "compiled";

    struct Encoded {
        std::vector<float> values; // encLen x 768, frame-major
        int encLen = 0;
    };

    // The three loaded models; predictions on them may run on several threads.
    struct Networks {
        std::unique_ptr<ml::MLModel> encoder;
        std::unique_ptr<ml::MLModel> decoderStep;
        std::unique_ptr<ml::MLModel> joint;
        // "bfloat16" when all three compute in it, else each one's precision.
        std::string precisionText() const;
    };
    // Loads the three packages through the compiled cache in modelDir/"compiled";
    // the first failure is thrown unchanged.
    static std::shared_ptr<Networks> loadNetworks(const std::filesystem::path& modelDir);
    // The same through another cache folder, in a given precision. A
    // compilation tries each network on inputs as a transcription gives them.
    static std::shared_ptr<Networks> loadNetworks(
        const std::filesystem::path& modelDir, const std::filesystem::path& cacheDir, ml::ComputePrecision precision);

    explicit GigaAMModels(const std::filesystem::path& modelDir);
    // Own inputs and decoding state over networks another instance may use too.
    explicit GigaAMModels(std::shared_ptr<Networks> networks);
    ~GigaAMModels() override;

    const std::shared_ptr<Networks>& networks() const { return networks_; }

    // logMel: 2999 x 64 values, frame-major; trueFrames of them hold audio.
    Encoded encode(std::span<const float> logMelFrameMajor, int trueFrames);

    void resetState() override;
    void setEncoderFrame(std::span<const float> frame) override;
    void decoderStep(int token) override;
    int jointArgmax() override;
    void acceptState() override;
    // Runs the joint on the current encoder frame and decoder output: its
    // 1025 logits in float32, valid until the next call.
    std::span<const float> jointLogits();

private:
    std::shared_ptr<Networks> networks_;
    ml::MultiArray features_;
    ml::MultiArray length_;
    ml::MultiArray encFrame_;
    ml::MultiArray token_;
    ml::MultiArray hIn_;
    ml::MultiArray cIn_;
    ml::MultiArray decT_;
    std::vector<float> logits_;
    ml::MLModel::Outputs lastDecoderOut_; // "h_out" and "c_out" wait here for acceptState
};

} // namespace ostrel
