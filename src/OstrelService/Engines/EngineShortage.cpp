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
    for (const auto marker : runtimeShortages)
        if (text.find(marker) != std::string_view::npos)
            return true;
    return false;
}

} // namespace

bool isShortage(const std::exception_ptr& error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const OstrelError& e) {
        using C = OstrelError::Case;
        return e.kind() == C::transcriptionOOM
               || ((e.kind() == C::transcriptionModelLoad || e.kind() == C::diarizationModelLoad)
                   && namesShortage(e.payload()));
    } catch (const std::system_error& e) {
        return e.code() == std::errc::resource_unavailable_try_again || e.code() == std::errc::not_enough_memory
               || namesShortage(e.what());
    } catch (const std::exception& e) {
        return namesShortage(e.what());
    } catch (...) {
    }
    return false;
}

std::exception_ptr readable(std::exception_ptr error)
{
    if (isShortage(error))
        return std::make_exception_ptr(OstrelError::transcriptionOOM());
    return error;
}

OstrelError errorFor(const std::exception_ptr& error, OstrelError otherwise)
{
    return isShortage(error) ? OstrelError::transcriptionOOM() : std::move(otherwise);
}

} // namespace ostrel::EngineShortage
