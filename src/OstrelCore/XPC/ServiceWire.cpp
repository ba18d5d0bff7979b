/*
 * Builds and reads the JSON frames of the service protocol. Each frame is an object whose "t"
 * member names its kind. One signature table drives both the method names written into calls and
 * the checking of incoming call arguments. decodeHello and decodeCall validate received frames,
 * and encode turns any frame into compact text.
 */
#include "OstrelCore/XPC/ServiceWire.hpp"

#include <array>

namespace ostrel::ServiceWire {
namespace {

using Json = nlohmann::json;

struct Signature {
    Method method;
    const char* name;
    int strings;      // leading string arguments
    int paths;        // how many of those (from the front) are paths
    bool hasDiarize;  // a trailing boolean
};

// A call's argument list is `strings` strings, the first `paths` of which must be absolute paths,
// followed by one boolean when hasDiarize is set.
constexpr std::array<Signature, 6> signatures{{
    {Method::transcribeRecorded, "transcribeRecorded", 3, 1, true},
    {Method::transcribeDropped, "transcribeDropped", 4, 2, true},
    {Method::transcribeStreaming, "transcribeStreaming", 4, 2, true},
    {Method::prewarm, "prewarm", 1, 0, false},
    {Method::cancelAll, "cancelAll", 0, 0, false},
    {Method::ping, "ping", 0, 0, false},
}};

const Signature& signatureOf(Method method)
{
    for (const auto& s : signatures)
        if (s.method == method)
            return s;
    // A method missing from the table falls back to the last entry, ping.
    return signatures.back();
}

} // namespace

std::string_view methodName(Method method) { return signatureOf(method).name; }

Json hello(bool wantsCallbacks)
{
    return Json{{"t", "hello"}, {"v", protocolVersion}, {"callbacks", wantsCallbacks}};
}

std::optional<Hello> decodeHello(const Json& frame)
{
    // A non-object frame, or a missing or different "t", is not a hello.
    if (!frame.is_object() || frame.value("t", Json()) != "hello")
        return std::nullopt;
    auto v = frame.find("v");
    // The version must equal protocolVersion exactly. Older and newer peers are both refused.
    if (v == frame.end() || !v->is_number_integer() || v->get<int64_t>() != protocolVersion)
        return std::nullopt;
    Hello hello;
    hello.version = protocolVersion;
    // A missing or non-boolean "callbacks" leaves Hello's default in place.
    if (auto c = frame.find("callbacks"); c != frame.end() && c->is_boolean())
        hello.wantsCallbacks = c->get<bool>();
    return hello;
}

Json call(uint64_t id, Method method, Json arguments)
{
    return Json{{"t", "call"}, {"id", id}, {"m", methodName(method)}, {"a", std::move(arguments)}};
}

Json reply(uint64_t id, const std::optional<std::string>& text)
{
    return Json{{"t", "reply"}, {"id", id}, {"r", text ? Json(*text) : Json(nullptr)}};
}

Json segment(uint64_t id, const std::string& text, double start, double end)
{
    return Json{{"t", "segment"}, {"id", id}, {"text", text}, {"start", start}, {"end", end}};
}

Json memoryWait(uint64_t id, bool active)
{
    return Json{{"t", "memoryWait"}, {"id", id}, {"active", active}};
}

Json error(uint64_t id, const std::string& message)
{
    return Json{{"t", "error"}, {"id", id}, {"message", message}};
}

std::variant<Request, Malformed> decodeCall(const Json& frame)
{
    auto idIt = frame.find("id");
    // Only a non-negative integer id qualifies. Without one, Malformed carries no id, so the error
    // cannot be addressed to a call.
    if (idIt == frame.end() || !idIt->is_number_unsigned())
        return Malformed{std::nullopt, "call without an id"};
    const uint64_t id = idIt->get<uint64_t>();
    auto m = frame.find("m");
    if (m == frame.end() || !m->is_string())
        return Malformed{id, "call without a method"};
    // Matches the method name against every table entry.
    const Signature* sig = nullptr;
    for (const auto& s : signatures)
        if (*m == s.name)
            sig = &s;
    if (!sig)
        return Malformed{id, "unknown method " + m->get<std::string>()};
    auto a = frame.find("a");
    if (a == frame.end() || !a->is_array())
        return Malformed{id, "call without an argument list"};
    // For example, transcribeDropped takes 4 strings plus the diarize flag, so it needs exactly 5
    // arguments.
    const size_t arity = size_t(sig->strings) + (sig->hasDiarize ? 1 : 0);
    if (a->size() != arity)
        return Malformed{id, std::string(sig->name) + " takes " + std::to_string(arity) + " arguments"};

    Request request;
    request.id = id;
    request.method = sig->method;
    for (int i = 0; i < sig->strings; ++i) {
        const Json& arg = (*a)[size_t(i)];
        if (!arg.is_string())
            return Malformed{id, "argument " + std::to_string(i + 1) + " must be a string"};
        std::string text = arg.get<std::string>();
        if (text.find('\0') != std::string::npos)
            return Malformed{id, "argument " + std::to_string(i + 1) + " holds a NUL character"};
        // A path only has to be non-empty and start with '/'. Nothing else about it is checked
        // here.
        if (i < sig->paths && (text.empty() || text.front() != '/'))
            return Malformed{id, "argument " + std::to_string(i + 1) + " must be an absolute path"};
        request.strings.push_back(std::move(text));
    }
    if (sig->hasDiarize) {
        // The count was checked above, so the last element is the slot for the flag.
        const Json& flag = a->back();
        if (!flag.is_boolean())
            return Malformed{id, "the last argument must be a boolean"};
        request.diarize = flag.get<bool>();
    }
    return request;
}

std::string encode(const Json& frame)
{
    // Writes a single line with no indentation. Invalid UTF-8 is replaced instead of making dump
    // throw.
    return frame.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace ostrel::ServiceWire
