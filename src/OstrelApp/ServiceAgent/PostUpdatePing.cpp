/*
 * Pings the service through the client within pingTimeoutSeconds, then asks it to prewarm the
 * engine the settings resolve, and clears the pending-prewarm default only when that prewarm
 * reports no error. pingHelperAfterUpdate posts run onto the main executor, run wraps the ping in
 * withTimeout, and pingEnded and prewarmEnded are each posted back to the main executor, so every
 * step after a reply runs there. Each lambda holds a shared_from_this pointer, which keeps the
 * object alive until `finished` has run.
 */
#include "OstrelApp/ServiceAgent/PostUpdatePing.hpp"

#include "OstrelCore/Concurrency/WithTimeout.hpp"
#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/Settings/SettingsStoring.hpp"
#include "OstrelCore/Settings/UserDefaults.hpp"

namespace ostrel {

PostUpdatePing::PostUpdatePing(Executor& main, ServiceClient& client, UserDefaults& defaults,
                               SettingsStoring& settings, std::function<void()> presentRestartToFinish)
    : main_(main),
      client_(client),
      defaults_(defaults),
      settings_(settings),
      presentRestartToFinish_(std::move(presentRestartToFinish))
{
}

void PostUpdatePing::pingHelperAfterUpdate(bool showRestartPromptOnFailure, std::function<void()> finished)
{
    // shared_from_this is taken here, so the object must already be owned by a shared_ptr when
    // this is called.
    main_.post([self = shared_from_this(), showRestartPromptOnFailure, finished = std::move(finished)]() mutable {
        self->run(showRestartPromptOnFailure, std::move(finished));
    });
}

void PostUpdatePing::run(bool showRestartPromptOnFailure, std::function<void()> finished)
{
    auto self = shared_from_this();
    // The stop token goes unused: a client error becomes a failed Outcome and any reply becomes a
    // successful one.
    AsyncOperation<std::string> ping = [self](std::stop_token, Completion<std::string> done) {
        self->client_.ping([done](std::string reply, std::exception_ptr error) {
            done(error ? Outcome<std::string>::failure(error) : Outcome<std::string>::success(std::move(reply)));
        });
    };
    // The deadline answers on the main executor, the reply on the client's
    // callback thread: both continue on the main executor.
    withTimeout<std::string>(main_, pingTimeoutSeconds, std::move(ping),
                             [self, showRestartPromptOnFailure, finished](Outcome<std::string> outcome) {
                                 // Any reply text counts as alive; only a timeout or a client
                                 // error leaves no value.
                                 const bool alive = outcome.hasValue();
                                 self->main_.post([self, alive, showRestartPromptOnFailure, finished] {
                                     self->pingEnded(alive, showRestartPromptOnFailure, finished);
                                 });
                             });
}

void PostUpdatePing::pingEnded(bool alive, bool showRestartPromptOnFailure, const std::function<void()>& finished)
{
    // A failed ping leaves the prewarm flag set and still runs `finished`, so the caller is not
    // left waiting.
    if (!alive) {
        ostrelLog("post-update: helper ping failed (likely needs reboot) - prewarm deferred to next launch");
        if (showRestartPromptOnFailure && presentRestartToFinish_)
            presentRestartToFinish_();
        if (finished)
            finished();
        return;
    }
    ostrelLog("post-update: helper alive - background prewarm starting");
    // The engine comes from the settings loaded now, so a choice changed since construction is
    // used.
    const std::string engine(EngineKinds::rawValue(settings_.load().resolvedEngine()));
    auto self = shared_from_this();
    // The prewarm has no deadline, and its callback may come on another thread, so the result is
    // posted back to the main executor.
    client_.prewarm(engine, [self, finished](std::exception_ptr error) {
        self->main_.post([self, error, finished] { self->prewarmEnded(error, finished); });
    });
}

void PostUpdatePing::prewarmEnded(const std::exception_ptr& error, const std::function<void()>& finished)
{
    if (error) {
        ostrelLog("post-update: background prewarm failed: " + describeException(error));
    } else {
        // A throwing defaults write is only logged, so `finished` below still runs.
        try {
            defaults_.set(prewarmPendingKey, false);
        } catch (...) {
            ostrelLog("post-update: cannot clear the pending prewarm: " + describeException(std::current_exception()));
        }
        ostrelLog("post-update: background prewarm finished");
    }
    if (finished)
        finished();
}

} // namespace ostrel
