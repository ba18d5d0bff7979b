/*
 * Maps precisions to and from their names, reads and writes the compiled record as JSON, and picks
 * a precision from the environment setting or the CPU. chosen() feeds choose() the flags cached by
 * cpuFlags() and the current setting. choose() takes both as arguments, so it can be called with
 * any flags and setting.
 */
#include "OstrelPlatform/ML/ComputePrecision.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Storage/FileIO.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace ostrel::ml {

CompiledRecord CompiledRecord::parse(std::string_view json)
{
    // Parsing without exceptions turns malformed text into a discarded value that is not an
    // object, so field() reports it as a missing field.
    const auto doc = nlohmann::json::parse(json, nullptr, false);
    const auto field = [&](const char* key) {
        std::optional<ComputePrecision> value;
        if (doc.is_object() && doc.contains(key) && doc[key].is_string())
            value = Precision::named(doc[key].get<std::string>());
        if (!value)
            throw std::runtime_error(std::string("compiled record has no valid \"") + key + "\"");
        return *value;
    };
    return CompiledRecord{field("precision"), field("compiledFor")};
}

std::string CompiledRecord::toJSON() const
{
    return nlohmann::json{{"precision", Precision::name(precision)}, {"compiledFor", Precision::name(compiledFor)}}
        .dump(2);
}

namespace Precision {

std::string_view name(ComputePrecision precision)
{
    switch (precision) {
    case ComputePrecision::float32: return "float32";
    case ComputePrecision::bfloat16: return "bfloat16";
    case ComputePrecision::int8: return "int8";
    }
    // Reached only for a value outside the enumerators.
    return "float32";
}

std::optional<ComputePrecision> named(std::string_view text)
{
    for (auto p : {ComputePrecision::float32, ComputePrecision::bfloat16, ComputePrecision::int8})
        if (name(p) == text)
            return p;
    return std::nullopt;
}

bool nativeBFloat16(std::string_view flags)
{
    std::size_t at = 0;
    while (at < flags.size()) {
        // With no further blank, find_first_of gives npos and min clamps it to the end, so the
        // last flag is still read. In " fpu avx512_bf16", the leading blank yields an empty token,
        // then "fpu", then a match.
        const std::size_t end = std::min(flags.find_first_of(" \t", at), flags.size());
        const auto flag = flags.substr(at, end - at);
        if (flag == "avx512_bf16" || flag == "amx_bf16")
            return true;
        at = end + 1;
    }
    return false;
}

ComputePrecision choose(std::string_view flags, const char* setting)
{
    // An empty setting counts as unset and is not warned about.
    if (setting && *setting) {
        if (const auto forced = named(setting))
            return *forced;
        // The static flag means only the first unnamed setting in the process is logged, even if a
        // later call sees another one.
        static std::once_flag warned;
        std::call_once(warned, [&] {
            ostrelLog(std::string(environmentSetting) + " names no precision (\"" + setting
                + "\"); choosing by the CPU");
        });
    }
    return nativeBFloat16(flags) ? ComputePrecision::bfloat16 : ComputePrecision::float32;
}

const std::string& cpuFlags()
{
    static const std::string flags = [] {
        // Every processor lists the same flags; the first "flags" line stands for all.
        const auto text = FileIO::readBounded("/proc/cpuinfo", 8 << 20);
        if (!text)
            return std::string();
        std::size_t at = 0;
        while (at < text->size()) {
            const std::size_t end = std::min(text->find('\n', at), text->size());
            const std::string_view line(text->data() + at, end - at);
            if (line.starts_with("flags")) {
                const auto colon = line.find(':');
                // The text after the colon keeps its leading blank, which nativeBFloat16 reads as
                // an empty token.
                return colon == std::string_view::npos ? std::string() : std::string(line.substr(colon + 1));
            }
            at = end + 1;
        }
        return std::string();
    }();
    return flags;
}

ComputePrecision chosen()
{
    return choose(cpuFlags(), std::getenv(environmentSetting));
}

std::optional<ComputePrecision> forced()
{
    const char* setting = std::getenv(environmentSetting);
    // Unlike choose(), an unnamed setting here yields nothing and is not logged.
    return setting ? named(setting) : std::nullopt;
}

} // namespace Precision
} // namespace ostrel::ml
