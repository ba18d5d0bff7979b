#include "OstrelApp/RecentSessionsRefresher.hpp"

#include "OstrelApp/SessionSummary.hpp"
#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Library/LibraryIndex.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"

#include <exception>

namespace ostrel {

// Touched on the main executor only.
struct RecentSessionsRefresher::State {
    const AppStrings& strings;
    Assign assign;
    std::uint64_t started = 0;
    std::uint64_t assigned = 0;
};

namespace {

struct Entry {
    SessionRef ref;
    std::optional<SessionMeta> meta;
};

} // namespace

RecentSessionsRefresher::RecentSessionsRefresher(std::shared_ptr<LibraryIndex> index, const AppStrings& strings,
                                                 Executor& main, Executor& worker, Assign assign,
                                                 SessionMetaReader readMeta)
    : state_(std::make_shared<State>(State{strings, std::move(assign)}))
    , index_(std::move(index))
    , readMeta_(sessionMetaReaderOr(std::move(readMeta)))
    , main_(main)
    , worker_(worker)
{
}

RecentSessionsRefresher::~RecentSessionsRefresher() = default;

void RecentSessionsRefresher::refreshRecent(std::function<void()> done)
{
    const std::uint64_t number = ++state_->started;
    std::weak_ptr<State> weak = state_;
    Executor& main = main_;
    worker_.post([weak, number, index = index_, readMeta = readMeta_, &main, done = std::move(done)]() mutable {
        auto entries = std::make_shared<std::vector<Entry>>();
        try {
            for (auto& ref : index->recent(limit)) {
                auto meta = SessionSummary::decodeMeta(readMeta(ref.folder, SessionMetaFile::maxBytes));
                entries->push_back({std::move(ref), std::move(meta)});
            }
        } catch (const std::exception& e) {
            // Keep the rows the menu has rather than show a partial list.
            ostrelLog(std::string("library: recent sessions not read: ") + e.what());
            entries.reset();
        }
        main.post([weak, number, entries, done = std::move(done)] {
            const auto state = weak.lock();
            if (!state)
                return;
            if (entries && number > state->assigned) {
                state->assigned = number;
                std::vector<RecentRow> rows;
                rows.reserve(entries->size());
                for (const auto& entry : *entries)
                    rows.push_back(SessionSummary::recentRow(entry.ref, entry.meta, state->strings));
                if (state->assign)
                    state->assign(std::move(rows));
            }
            if (done)
                done();
        });
    });
}

} // namespace ostrel
