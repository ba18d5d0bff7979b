/*
 * Converts a failed job's exception into a failure code, and a code into user-facing text looked
 * up in AppStrings under "error." keys. Unreadable-audio failures and service crashes get more
 * specific keys, built by the two helpers. builtKeys lists those built keys so they can be checked
 * against the strings.
 */
#include "OstrelApp/FailureText.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Errors/FailureCodes.hpp"
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"

namespace ostrel::FailureText {
namespace {

constexpr std::string_view crashCode = FailureCodes::serviceCrashed;

std::string unreadableKey(OstrelError::Unreadable reason)
{
    // A throwaway audioUnreadable error is built only to read its code. Its result looks like
    // "error." + that code + "." + the reason's word.
    return "error." + OstrelError::audioUnreadable({}).code() + "." + std::string(OstrelError::word(reason));
}

std::string crashKey(SessionKind kind)
{
    return "error." + std::string(crashCode) + "." + std::string(SessionKinds::rawValue(kind));
}

} // namespace

std::string code(const std::exception_ptr& failure, std::string_view task)
{
    try {
        // The exception is rethrown so that the catch clauses can dispatch on its type.
        std::rethrow_exception(failure);
    } catch (const OstrelError& error) {
        return error.code();
    } catch (const UnknownServiceFailure& reply) {
        ostrelLog(std::string(task) + " failed (the service's reply names no known code): " + reply.what());
        return std::string(FailureCodes::transcriptionFailed);
    } catch (...) {
        ostrelLog(std::string(task) + " failed (unmapped error): " + describeException(failure));
        return "generic";
    }
}

std::string text(const AppStrings& strings, const std::string& code, const std::exception_ptr& failure,
                 std::optional<SessionKind> kind)
{
    const std::string key = "error." + code;
    if (code == crashCode)
        return strings.text(kind ? crashKey(*kind) : key);
    // Only the unreadable-audio code, and only with a failure to inspect, looks for a reason.
    if (code != OstrelError::audioUnreadable({}).code() || !failure)
        return strings.text(key);
    try {
        std::rethrow_exception(failure);
    } catch (const OstrelError& error) {
        if (const auto reason = error.unreadableReason())
            return strings.text(unreadableKey(*reason));
    } catch (...) {
    }
    return strings.text(key);
}

std::vector<std::string> builtKeys()
{
    std::vector<std::string> keys;
    // These are the same builders text() uses, applied to every unreadable reason and to the
    // recorded and dropped kinds.
    for (const auto reason : OstrelError::unreadableReasons)
        keys.push_back(unreadableKey(reason));
    for (const auto kind : {SessionKind::recorded, SessionKind::dropped})
        keys.push_back(crashKey(kind));
    return keys;
}

} // namespace ostrel::FailureText
