// The owner's side of the hand-over record: which of its entries this
// instance has taken on, and taking each off once its file needs nothing
// more. An entry is taken on once per run, whichever way it came (left in the
// record when this instance took the name, or with a launch's request), so a
// file is imported once even when a launch's request reaches the instance
// that already found its entry in the record. Taken on, an entry stays in the
// record until its file is settled: should this instance end first, the next
// one imports it. Any thread.
#pragma once

#include "OstrelApp/HandoverRecord.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ostrel {

class HandoverInbox {
public:
    using Path = std::filesystem::path;

    explicit HandoverInbox(HandoverRecord record);

    // Once this instance owns the name: every entry left in the record is
    // its own to import. One file per path, in the record's order.
    std::vector<Path> takeLeftovers();
    // A request's files and their entries (in the same order, "" for a file
    // the launch did not keep, no list at all from a peer that keeps none):
    // the files to import, which are all but those whose entry this instance
    // has already taken on.
    std::vector<Path> accept(const std::vector<Path>& files, const std::vector<std::string>& entries);
    // The file needs nothing more from this run: it is a session, found in
    // the library already, or cannot be imported. The entries of it taken on
    // go from the record; false when they cannot (logged; they stay). Blocks
    // on the record's file when there are any: call it off the main thread.
    bool settled(const Path& file);
    // An earlier run made the file a session and ended before it settled it:
    // every entry of it goes from the record, and none is taken on in this
    // run, so it is not imported again. False when the record cannot be
    // written (logged). Blocks on the record's file: call it off the main thread.
    bool madeSession(const Path& file);

private:
    bool takeOff(const Path& file, const std::vector<std::string>& ids);

    HandoverRecord record_;
    std::mutex mutex_;
    // Every entry taken on in this run.
    std::set<std::string> taken_;
    // Those whose file is not settled yet, by file.
    std::multimap<Path, std::string> unsettled_;
};

} // namespace ostrel
