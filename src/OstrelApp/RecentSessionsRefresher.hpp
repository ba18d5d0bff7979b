// Reloads the menu's recent sessions: the library index's ten newest entries
// and their meta.json are read on a worker, the rows are built and handed
// over on the main executor. Refreshes may overlap and finish out of order on
// the worker; a result is assigned only when no refresh started after it has
// been assigned already, so the one started last wins. Main thread only.
#pragma once

#include "OstrelApp/MenuBarController.hpp"
#include "OstrelApp/SessionMetaReader.hpp"
#include "OstrelCore/Concurrency/Liveness.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace ostrel {

class AppStrings;
class Executor;
class LibraryIndex;

class RecentSessionsRefresher {
public:
    static constexpr std::size_t limit = 10;
    using Assign = std::function<void(std::vector<RecentRow>)>;

    // main must outlive the work posted to the worker, which shares the
    // index; strings must outlive the refresher. Results that arrive after
    // the refresher is gone are dropped. readMeta (unset: the files) runs on
    // the worker.
    RecentSessionsRefresher(std::shared_ptr<LibraryIndex> index, const AppStrings& strings, Executor& main,
                            Executor& worker, Assign assign, SessionMetaReader readMeta = nullptr);
    ~RecentSessionsRefresher();
    RecentSessionsRefresher(const RecentSessionsRefresher&) = delete;
    RecentSessionsRefresher& operator=(const RecentSessionsRefresher&) = delete;

    // `done` (optional) runs on the main executor once this refresh has been
    // assigned or dropped, unless the refresher is gone by then.
    void refreshRecent(std::function<void()> done = nullptr);

private:
    // Touched on the main executor only.
    const AppStrings& strings_;
    Assign assign_;
    std::uint64_t started_ = 0;
    std::uint64_t assigned_ = 0;
    std::shared_ptr<LibraryIndex> index_;
    SessionMetaReader readMeta_;
    Executor& main_;
    Executor& worker_;
    Liveness life_;
};

} // namespace ostrel
