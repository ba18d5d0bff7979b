// Why the onboarding's model step could not prepare the model.
#pragma once

#include <exception>

namespace ostrel {

struct ModelPrepError : std::exception {
    enum class Kind { helperUnavailable };
    Kind kind = Kind::helperUnavailable;

    explicit ModelPrepError(Kind k) : kind(k) {}
    static ModelPrepError helperUnavailable() { return ModelPrepError(Kind::helperUnavailable); }
    const char* what() const noexcept override { return "the transcription service does not answer"; }
    bool operator==(const ModelPrepError& other) const { return kind == other.kind; }
};

} // namespace ostrel
