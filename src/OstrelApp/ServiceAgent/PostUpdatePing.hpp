// After the service program changed (or after a self-update): pings the
// service, bounded by 30 s, and then asks it to prewarm the speech engine the
// settings choose, without a time limit. The pending flag in the defaults is
// cleared only by a prewarm that succeeded, so a later launch tries again.
// Runs on the main executor; hold it in a shared_ptr (the task keeps it alive).
#pragma once

#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Settings/OstrelSettings.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace ostrel {

class ServiceClient;
class SettingsStoring;
class UserDefaults;

class PostUpdatePing : public std::enable_shared_from_this<PostUpdatePing> {
public:
    static constexpr const char* prewarmPendingKey = "com.vendrix.Ostrel.prewarmPending";
    static constexpr double pingTimeoutSeconds = 30;

    // presentRestartToFinish: shows the update alert `restartToFinish`
    // (the update controller's presentUpdateMessage). The references must
    // outlive every task started here (the coordinator owns them all).
    PostUpdatePing(Executor& main, ServiceClient& client, UserDefaults& defaults, SettingsStoring& settings,
                   std::function<void()> presentRestartToFinish);

    // Queues the ping and prewarm on the main executor and returns at once.
    // finished (optional) runs on the main executor when the task has ended.
    void pingHelperAfterUpdate(bool showRestartPromptOnFailure, std::function<void()> finished = {});

private:
    void run(bool showRestartPromptOnFailure, std::function<void()> finished);
    void pingEnded(bool alive, bool showRestartPromptOnFailure, const std::function<void()>& finished);
    void prewarmEnded(const std::exception_ptr& error, const std::function<void()>& finished);

    Executor& main_;
    ServiceClient& client_;
    UserDefaults& defaults_;
    SettingsStoring& settings_;
    std::function<void()> presentRestartToFinish_;
};

} // namespace ostrel
