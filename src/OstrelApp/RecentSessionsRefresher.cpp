/*
 * Each refresh reads the newest index entries and their meta on the worker into a shared vector,
 * then builds menu rows on the main executor and hands them to the assign callback. A number taken
 * when the refresh starts is compared with the last one assigned, so an older result that arrives
 * late never replaces a newer one.
 */
#include "OstrelApp/RecentSessionsRefresher.hpp"

#include "OstrelApp/SessionSummary.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"

#include <exception>

namespace ostrel {

namespace {

struct Entry {
    SessionRef ref;
    std::optional<SessionMeta> meta;
};

} // namespace

RecentSessionsRefresher::RecentSessionsRefresher(std::shared_ptr<LibraryIndex> index, const AppStrings& strings,
                                                 Executor& main, Executor& worker, Assign assign,
                                                 SessionMetaReader readMeta)
    : strings_(strings)
    , assign_(std::move(assign))
    , index_(std::move(index))
    , readMeta_(sessionMetaReaderOr(std::move(readMeta)))
    , main_(main)
    , worker_(worker)
{
}

RecentSessionsRefresher::~RecentSessionsRefresher() = default;

void RecentSessionsRefresher::refreshRecent(std::function<void()> done)
{
    // Numbers start at 1, so the first result to arrive passes the check against assigned_ at 0.
    const std::uint64_t number = ++started_;
    onWorkerThenMain(
        worker_, main_, life_.token(),
        [index = index_, readMeta = readMeta_]() noexcept {
            auto entries = std::make_shared<std::vector<Entry>>();
            try {
                for (auto& ref : index->recent(limit)) {
                    auto meta = SessionSummary::decodeMeta(readMeta(ref.folder, SessionMetaFile::maxBytes));
                    entries->push_back({std::move(ref), std::move(meta)});
                }
            } catch (...) {
                // Keep the rows the menu has rather than show a partial list.
                ostrelLog("library: recent sessions not read: " + describeException(std::current_exception()));
                // A null result tells the main step to assign nothing.
                entries.reset();
            }
            return entries;
        },
        [this, number, done = std::move(done)](const std::shared_ptr<std::vector<Entry>>& entries) {
            // Example: refreshes 1 and 2 start; 2 arrives first and sets assigned_ to 2, then 1
            // arrives, 1 > 2 fails and it is dropped.
            if (entries && number > assigned_) {
                assigned_ = number;
                std::vector<RecentRow> rows;
                rows.reserve(entries->size());
                for (const auto& entry : *entries)
                    rows.push_back(SessionSummary::recentRow(entry.ref, entry.meta, strings_));
                if (assign_)
                    assign_(std::move(rows));
            }
            // Runs whether the rows were assigned, dropped as stale or not read.
            if (done)
                done();
        });
}

} // namespace ostrel
