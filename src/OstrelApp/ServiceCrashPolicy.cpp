/*
 * Turns a job's end into a decision about its session's crash count. ending classifies the job's
 * exception, and verdict combines that with the earlier count and the pending flag.
 */
#include "OstrelApp/ServiceCrashPolicy.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"

namespace ostrel {

ServiceCrashPolicy::Ending ServiceCrashPolicy::ending(const std::exception_ptr& result)
{
    if (!result)
        return Ending::ended;
    try {
        std::rethrow_exception(result);
    } catch (const ServiceLinkLost& e) {
        // The lost link itself tells whether this death counts against the job.
        return e.crashedRunningIt() ? Ending::crashedRunningIt : Ending::lostWithoutBlame;
    } catch (const OstrelError& e) {
        // Never sent: the session is as it was, and so is its count.
        return e.kind() == OstrelError::Case::xpcUnavailable ? Ending::lostWithoutBlame : Ending::ended;
    } catch (...) {
        // Any other exception is a reply or cancel, which clears the count.
        return Ending::ended;
    }
}

ServiceCrashPolicy::Verdict ServiceCrashPolicy::verdict(const Facts& facts)
{
    switch (facts.ending) {
    case Ending::lostWithoutBlame: return Verdict::leave;
    case Ending::ended: return Verdict::clear;
    case Ending::crashedRunningIt: break;
    }
    if (!facts.pending)
        return Verdict::reportStopped;
    // This death is the crashesToFail-th or later.
    return facts.crashes >= crashesToFail - 1 ? Verdict::markFailed : Verdict::addOne;
}

bool ServiceCrashPolicy::stopsService(Verdict verdict)
{
    return verdict == Verdict::markFailed || verdict == Verdict::reportStopped;
}

} // namespace ostrel
