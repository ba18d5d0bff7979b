// The number format a compiled model computes in. Chosen when a package is
// compiled into the cache: bfloat16 where the CPU has native bfloat16 dot
// products, float32 elsewhere; OSTREL_ML_PRECISION (float32, bfloat16, int8)
// forces one. Inputs and outputs keep their manifest types whatever it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::ml {

enum class ComputePrecision {
    float32,
    bfloat16, // every floating parameter and activation
    int8, // linear layers with int8 weights, quantised activations per call; the rest float32
};

// A compiled folder's "Compiled.json": the precision the module computes in
// and the one its compilation was asked for.
struct CompiledRecord {
    ComputePrecision precision = ComputePrecision::float32;
    ComputePrecision compiledFor = ComputePrecision::float32;

    // Throws std::runtime_error when either field is missing or names no precision.
    static CompiledRecord parse(std::string_view json);
    std::string toJSON() const;
    bool operator==(const CompiledRecord&) const = default;
};

namespace Precision {

inline constexpr const char* environmentSetting = "OSTREL_ML_PRECISION";

std::string_view name(ComputePrecision precision);
std::optional<ComputePrecision> named(std::string_view name);

// AVX-512 BF16 or AMX-BF16 among the flags of a "flags" line of /proc/cpuinfo.
bool nativeBFloat16(std::string_view cpuFlags);
// The setting's precision when it names one, else the CPU's.
ComputePrecision choose(std::string_view cpuFlags, const char* setting);
// choose() for this machine's CPU and the current environment.
ComputePrecision chosen();
// The setting's precision when it names one.
std::optional<ComputePrecision> forced();
// This CPU's "flags" line (read once); empty where /proc/cpuinfo has none.
const std::string& cpuFlags();

} // namespace Precision
} // namespace ostrel::ml
