// What the application does when a download installs a pack: a new Russian
// pack is compiled into the service's cache by a prewarm at once, so the
// first transcription that needs it does not pay for it. Other packs need
// nothing. A failed prewarm is logged.
#pragma once

#include "OstrelApp/ModelDownloads/ModelDownloadManager.hpp"

#include <exception>
#include <functional>
#include <string>

namespace ostrel {

class InstalledPackPrewarm {
public:
    // The service's prewarm of one engine; the reply may come on any thread.
    using Prewarm = std::function<void(const std::string& engine, std::function<void(std::exception_ptr error)> reply)>;

    explicit InstalledPackPrewarm(Prewarm prewarm);

    // The manager's Options::installed.
    void operator()(const ModelPack& pack) const;

private:
    Prewarm prewarm_;
};

} // namespace ostrel
