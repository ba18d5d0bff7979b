/*
 * Builds and validates the JSON frames of the service link. Outgoing frames come from small
 * builders keyed by "t" and are serialised by encode. Incoming frames are read only through the
 * member<T> specialisations, which give nothing rather than throw when a key is absent or has the
 * wrong type. decodeCall matches the call's "m" against the signatures table and then checks the
 * argument list, string types, NUL bytes, absolute paths, the trailing diarize flag and
 * whilePending, in that order; the first failure comes back as Malformed, carrying the id when one
 * could be read. methodName reads the same table, so the names call() writes are the ones
 * decodeCall accepts.
 */
#include "OstrelCore/ServiceLink/ServiceWire.hpp"

#include <array>

namespace ostrel::ServiceWire {
namespace {

using Json = nlohmann::json;

// A positional argument list: `strings` strings followed by one boolean when hasDiarize is set.
// For example, transcribeDropped is 4 strings, the first 2 of them paths, then a boolean, 5
// arguments in all.
struct Signature {
    Method method;
    const char* name;
    int strings;      // leading string arguments
    int paths;        // how many of those (from the front) are paths
    bool hasDiarize;  // a trailing boolean
};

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
    // Every Method enumerator has a row, so this fallback to the last row (ping) is reached only
    // for a value outside the enumeration.
    return signatures.back();
}

const Json* find(const Json& frame, std::string_view key)
{
    // A frame that is not an object has no members, so an array or scalar frame reads as having no
    // "t", no "id" and so on.
    if (!frame.is_object())
        return nullptr;
    auto it = frame.find(key);
    return it == frame.end() ? nullptr : &*it;
}

// Request text for a message: bounded, so a huge name is never echoed whole.
std::string echo(std::string_view text)
{
    // The cut is by bytes, so it can fall inside a UTF-8 sequence; encode replaces such bytes
    // instead of throwing. A 100-byte name becomes its first 64 bytes followed by an ellipsis.
    if (text.size() <= maxEchoBytes)
        return std::string(text);
    return std::string(text.substr(0, maxEchoBytes)) + "…";
}

} // namespace

template <>
std::optional<std::string_view> member(const Json& frame, std::string_view key)
{
    const Json* m = find(frame, key);
    if (!m || !m->is_string())
        return std::nullopt;
    return std::string_view(m->get_ref<const Json::string_t&>());
}

template <>
std::optional<std::string> member(const Json& frame, std::string_view key)
{
    if (auto text = member<std::string_view>(frame, key))
        return std::string(*text);
    return std::nullopt;
}

template <>
std::optional<uint64_t> member(const Json& frame, std::string_view key)
{
    const Json* m = find(frame, key);
    // Non-negative integers can be stored as unsigned or signed, so both forms are accepted. A
    // negative number gives nothing, and so does a float such as 3.0.
    if (m && m->is_number_unsigned())
        return m->get<uint64_t>();
    if (m && m->is_number_integer() && m->get<int64_t>() >= 0)
        return uint64_t(m->get<int64_t>());
    return std::nullopt;
}

template <>
std::optional<bool> member(const Json& frame, std::string_view key)
{
    const Json* m = find(frame, key);
    if (!m || !m->is_boolean())
        return std::nullopt;
    return m->get<bool>();
}

template <>
std::optional<double> member(const Json& frame, std::string_view key)
{
    const Json* m = find(frame, key);
    // Any JSON number is accepted, so an integer start of 3 reads as 3.0.
    if (!m || !m->is_number())
        return std::nullopt;
    return m->get<double>();
}

template <>
std::optional<const Json*> member(const Json& frame, std::string_view key)
{
    const Json* m = find(frame, key);
    if (!m || !m->is_array())
        return std::nullopt;
    return m;
}

std::string_view frameType(const Json& frame) { return member<std::string_view>(frame, "t").value_or(""); }

std::string_view methodName(Method method) { return signatureOf(method).name; }

Json hello(bool wantsCallbacks, std::optional<uint64_t> pid)
{
    Json frame{{"t", "hello"}, {"v", protocolVersion}, {"callbacks", wantsCallbacks}};
    if (pid)
        frame["pid"] = *pid;
    return frame;
}

std::optional<Hello> decodeHello(const Json& frame)
{
    // A missing or non-integer "v" compares unequal to the version, so such a hello is rejected.
    if (frameType(frame) != "hello" || member<uint64_t>(frame, "v") != uint64_t(protocolVersion))
        return std::nullopt;
    Hello hello;
    hello.version = protocolVersion;
    // A missing or non-boolean "callbacks" means callbacks are wanted; a missing or invalid "pid"
    // is left empty.
    hello.wantsCallbacks = member<bool>(frame, "callbacks").value_or(true);
    hello.pid = member<uint64_t>(frame, "pid");
    return hello;
}

Json call(uint64_t id, Method method, Json arguments, bool whilePending)
{
    Json frame{{"t", "call"}, {"id", id}, {"m", methodName(method)}, {"a", std::move(arguments)}};
    // Only when asked: a call without it reads as it did before the member.
    if (whilePending)
        frame["whilePending"] = true;
    return frame;
}

Json reply(uint64_t id, const std::optional<std::string>& text)
{
    // A success (no text) is written as JSON null under "r", not left out.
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

Json started(uint64_t id) { return Json{{"t", "started"}, {"id", id}}; }

Json finished(uint64_t id) { return Json{{"t", "finished"}, {"id", id}}; }

// Id 0 because the goodbye belongs to the link, not to any one request.
Json goodbye() { return Json{{"t", "goodbye"}, {"id", 0}}; }

Json error(uint64_t id, const std::string& message)
{
    return Json{{"t", "error"}, {"id", id}, {"message", message}};
}

std::variant<Request, Malformed> decodeCall(const Json& frame)
{
    // The id is checked first so that every later failure can carry it and be answered.
    const auto id = member<uint64_t>(frame, "id");
    if (!id)
        return Malformed{std::nullopt, "call without an id"};
    const auto m = member<std::string_view>(frame, "m");
    if (!m)
        return Malformed{id, "call without a method"};
    const Signature* sig = nullptr;
    // Method names are unique, so at most one row matches.
    for (const auto& s : signatures)
        if (*m == s.name)
            sig = &s;
    if (!sig)
        return Malformed{id, "unknown method " + echo(*m)};
    const auto list = member<const Json*>(frame, "a");
    if (!list)
        return Malformed{id, "call without an argument list"};
    const Json* a = *list;
    // For example, prewarm needs exactly 1 argument and ping an empty list; a missing "a" is
    // malformed even for ping.
    const size_t arity = size_t(sig->strings) + (sig->hasDiarize ? 1 : 0);
    if (a->size() != arity)
        return Malformed{id, std::string(sig->name) + " takes " + std::to_string(arity) + " arguments"};

    Request request;
    request.id = *id;
    request.method = sig->method;
    for (int i = 0; i < sig->strings; ++i) {
        const Json& arg = (*a)[size_t(i)];
        if (!arg.is_string())
            return Malformed{id, "argument " + std::to_string(i + 1) + " must be a string"};
        std::string text = arg.get<std::string>();
        if (text.find('\0') != std::string::npos)
            return Malformed{id, "argument " + std::to_string(i + 1) + " holds a NUL character"};
        // Only the leading `paths` strings must start with '/', and an empty path is rejected too.
        // For transcribeDropped, arguments 1 and 2 are checked while language and engine are not.
        if (i < sig->paths && (text.empty() || text.front() != '/'))
            return Malformed{id, "argument " + std::to_string(i + 1) + " must be an absolute path"};
        request.strings.push_back(std::move(text));
    }
    if (sig->hasDiarize) {
        // The size check above makes the last element the diarize slot that follows the strings.
        const Json& flag = a->back();
        if (!flag.is_boolean())
            return Malformed{id, "the last argument must be a boolean"};
        request.diarize = flag.get<bool>();
    }
    // When absent, whilePending stays false. When present, it must be a boolean: null or "true" is
    // malformed.
    if (frame.contains("whilePending")) {
        const auto whilePending = member<bool>(frame, "whilePending");
        if (!whilePending)
            return Malformed{id, "whilePending must be a boolean"};
        request.whilePending = *whilePending;
    }
    return request;
}

std::string encode(const Json& frame)
{
    // Compact output (no indentation) with non-ASCII text kept as UTF-8; invalid UTF-8 is replaced
    // rather than raising an exception.
    return frame.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace ostrel::ServiceWire
