/*
 * Sorts a caught exception into a memory shortage, a thread shortage or neither, then turns
 * shortages into their own OstrelError codes. The sorting, done by of, goes by exception type, by
 * OstrelError case and by system_error code, and as a last resort searches the message for known
 * out-of-memory texts. Both readable and errorFor call of; they differ only in returning an
 * exception_ptr or an OstrelError.
 */
#include "OstrelService/Engines/EngineShortage.hpp"

#include <new>
#include <string_view>
#include <system_error>

namespace ostrel::EngineShortage {
namespace {

// libtorch's CPU allocator and its out-of-memory error; our ML layer keeps
// only their text when it wraps them.
constexpr std::string_view runtimeShortages[] = {
    "DefaultCPUAllocator: can't allocate memory",
    "DefaultCPUAllocator: not enough memory",
    "C10 Out of Memory",
    "std::bad_alloc",
};

bool namesShortage(std::string_view text)
{
    // This is a substring match anywhere in the text, so a marker buried in a longer wrapped
    // message, such as "load: C10 Out of Memory (tried 2 GB)", still counts.
    for (const auto marker : runtimeShortages)
        if (text.find(marker) != std::string_view::npos)
            return true;
    return false;
}

Shortage ofText(std::string_view text) { return namesShortage(text) ? Shortage::memory : Shortage::none; }

} // namespace

Shortage of(const std::exception_ptr& error)
{
    if (!error)
        return Shortage::none;
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return Shortage::memory;
    } catch (const OstrelError& e) {
        using C = OstrelError::Case;
        if (e.kind() == C::transcriptionOOM)
            return Shortage::memory;
        if (e.kind() == C::transcriptionThreads)
            return Shortage::threads;
        // Only the two model-load cases carry runtime text worth searching. Any other OstrelError
        // case falls through to none.
        if (e.kind() == C::transcriptionModelLoad || e.kind() == C::diarizationModelLoad)
            return ofText(e.payload());
    } catch (const std::system_error& e) {
        // What std::thread and the runtimes' pools throw when the kernel
        // refuses a thread.
        if (e.code() == std::errc::resource_unavailable_try_again)
            return Shortage::threads;
        if (e.code() == std::errc::not_enough_memory)
            return Shortage::memory;
        // Any other system error code is still searched for the memory markers.
        return ofText(e.what());
    } catch (const std::exception& e) {
        return ofText(e.what());
    } catch (...) {
    }
    // Reached for OstrelError cases that are not shortages and for anything not derived from
    // std::exception.
    return Shortage::none;
}

std::exception_ptr readable(std::exception_ptr error)
{
    switch (of(error)) {
    case Shortage::memory: return std::make_exception_ptr(OstrelError::transcriptionOOM());
    case Shortage::threads: return std::make_exception_ptr(OstrelError::transcriptionThreads());
    case Shortage::none: break;
    }
    // When there is no shortage, the same exception_ptr comes back unchanged, keeping its type and
    // message.
    return error;
}

OstrelError errorFor(const std::exception_ptr& error, OstrelError otherwise)
{
    switch (of(error)) {
    case Shortage::memory: return OstrelError::transcriptionOOM();
    case Shortage::threads: return OstrelError::transcriptionThreads();
    case Shortage::none: break;
    }
    return otherwise;
}

} // namespace ostrel::EngineShortage
