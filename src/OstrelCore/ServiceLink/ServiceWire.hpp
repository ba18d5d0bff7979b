// Frames of the service link: a hello with the protocol version, positional
// calls with an id, replies, per-request callbacks and error frames. Shared by
// the client and the service so both validate the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace ostrel::ServiceWire {

inline constexpr int protocolVersion = 1;
// Largest frame either end accepts (the 4-byte length prefix excluded).
inline constexpr uint32_t maxFrameBytes = 1u << 20;

enum class Method { transcribeRecorded, transcribeDropped, transcribeStreaming, prewarm, cancelAll, ping };

std::string_view methodName(Method method);

// wantsCallbacks: the client takes segment and memoryWait frames. The
// service's hello names its process, by which a client tells a service that
// died from one that closed a link and lives on.
nlohmann::json hello(bool wantsCallbacks = true, std::optional<uint64_t> pid = std::nullopt);
// The peer's hello, or nothing when the frame is not an acceptable one.
struct Hello {
    int version = 0;
    bool wantsCallbacks = true;
    std::optional<uint64_t> pid;
};
std::optional<Hello> decodeHello(const nlohmann::json& frame);

// whilePending: the member of a transcription whose caller read its session
// pending (TranscriptionCondition::whilePending); a service before it
// ignores it and runs the job as it always did.
nlohmann::json call(uint64_t id, Method method, nlohmann::json arguments, bool whilePending = false);
nlohmann::json reply(uint64_t id, const std::optional<std::string>& text);
nlohmann::json segment(uint64_t id, const std::string& text, double start, double end);
nlohmann::json memoryWait(uint64_t id, bool active);
nlohmann::json error(uint64_t id, const std::string& message);
// Optional frames that a client of an older version ignores (an unknown type
// with an id): the engine began on the audio of request `id` (its memory wait
// and model loads are over); it is done with it and the job's files are
// written; the service is stopping cleanly (id 0), so the link's end that
// follows is no crash.
nlohmann::json started(uint64_t id);
nlohmann::json finished(uint64_t id);
nlohmann::json goodbye();

// One validated call: its strings in the method's argument order.
struct Request {
    uint64_t id = 0;
    Method method = Method::ping;
    std::vector<std::string> strings;
    bool diarize = false;
    bool whilePending = false;
};

// Checks the method, arity, types and paths (absolute, no NUL). A frame with
// no usable id cannot be answered: the result then carries no id.
struct Malformed {
    std::optional<uint64_t> id;
    std::string message;
};
std::variant<Request, Malformed> decodeCall(const nlohmann::json& frame);

// The one way to read a member of an incoming frame: present and of type T,
// else nothing, never an exception. T is std::string_view (valid while the
// frame lives), std::string, uint64_t, bool, double (any JSON number) or
// const nlohmann::json* (an array).
template <typename T>
std::optional<T> member(const nlohmann::json& frame, std::string_view key);
template <>
std::optional<std::string_view> member(const nlohmann::json& frame, std::string_view key);
template <>
std::optional<std::string> member(const nlohmann::json& frame, std::string_view key);
template <>
std::optional<uint64_t> member(const nlohmann::json& frame, std::string_view key);
template <>
std::optional<bool> member(const nlohmann::json& frame, std::string_view key);
template <>
std::optional<double> member(const nlohmann::json& frame, std::string_view key);
template <>
std::optional<const nlohmann::json*> member(const nlohmann::json& frame, std::string_view key);

// The frame's "t", or "" when it is missing or not a string.
std::string_view frameType(const nlohmann::json& frame);

// Request text echoed back in an error is cut to this many bytes.
inline constexpr size_t maxEchoBytes = 64;

// Serialised frame body; invalid UTF-8 in strings is replaced, never thrown.
std::string encode(const nlohmann::json& frame);

} // namespace ostrel::ServiceWire
