// What the Updater tells its owner (the UpdateController), always on the main
// executor, and the two questions it asks before acting.
#pragma once

#include <optional>
#include <string>

namespace ostrel {

struct UpdaterError {
    static constexpr const char* domain = "com.vendrix.Ostrel.updater";
    enum Code {
        notConfigured = 1, // "updates are not configured in this build"
        systemManaged = 2, // "updates are managed by the system"
        feed = 3,          // the feed could not be fetched or read
        install = 4,       // download, signature, unpacking, manifest or switch failed
        refused = 5,       // the owner refused the check or the install
    };
    int code = 0;
    std::string message;
    // The owner's refusals carry their own domain.
    std::string errorDomain = domain;
    bool operator==(const UpdaterError&) const = default;
};

// Why nothing was found.
enum class NoUpdateReason { onLatest = 1, installedIsNewer = 2 };

class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    // A refusal (its text) stops the cycle before anything is fetched.
    virtual std::optional<UpdaterError> mayCheck() { return std::nullopt; }
    virtual void found(const std::string& displayVersion) { (void)displayVersion; }
    virtual void foundNone(NoUpdateReason reason, const std::string& description)
    {
        (void)reason;
        (void)description;
    }
    virtual void cycleFinished(const std::optional<UpdaterError>& error) { (void)error; }
    // A refusal is shown in the dialog, which stays open.
    virtual std::optional<UpdaterError> mayInstall() { return std::nullopt; }
    virtual void willRelaunch() {}
};

} // namespace ostrel
