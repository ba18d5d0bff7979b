/*
 * Tracks, under one mutex, which hand-over record entries this run has taken on (taken_) and which
 * files still wait to be settled (unsettled_). takeLeftovers and accept add entries to both sets.
 * settled and madeSession remove entries from the record through takeOff. madeSession marks ids as
 * taken without adding them to unsettled_.
 */
#include "OstrelApp/HandoverInbox.hpp"

#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <algorithm>

namespace ostrel {

HandoverInbox::HandoverInbox(HandoverRecord record) : record_(std::move(record)) {}

std::vector<HandoverInbox::Path> HandoverInbox::takeLeftovers()
{
    // The record's entries are fetched before the mutex is taken.
    const auto entries = record_.entries();
    std::vector<Path> files;
    const std::lock_guard lock(mutex_);
    for (const auto& entry : entries) {
        // A false insert means that id was already taken on this run, by accept or an earlier
        // call, so it is skipped.
        if (!taken_.insert(entry.id).second)
            continue;
        // Every id is recorded against its file, even when the file repeats, so that settled
        // removes all of them.
        unsettled_.emplace(entry.file, entry.id);
        // Handed over twice while no one took it: one import answers both.
        if (std::find(files.begin(), files.end(), entry.file) == files.end())
            files.push_back(entry.file);
    }
    if (!files.empty())
        ostrelLog("app: " + std::to_string(files.size())
                  + " file(s) handed over to an earlier instance are imported now");
    return files;
}

std::vector<HandoverInbox::Path> HandoverInbox::accept(const std::vector<Path>& files,
                                                       const std::vector<std::string>& entries)
{
    std::vector<Path> accepted;
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < files.size(); ++i) {
        // When the two lists differ in length, including an empty list from a peer, every file is
        // treated as having no entry. For example, 3 files with 0 entries are all accepted and
        // none is tracked.
        const std::string entry = entries.size() == files.size() ? entries[i] : std::string();
        if (entry.empty()) {
            // A file without an entry is imported with nothing to take off later.
            accepted.push_back(files[i]);
            continue;
        }
        if (!taken_.insert(entry).second) {
            ostrelLog("app: " + files[i].string() + " is already being imported from the hand-over record");
            continue;
        }
        unsettled_.emplace(files[i], entry);
        accepted.push_back(files[i]);
    }
    return accepted;
}

bool HandoverInbox::settled(const Path& file)
{
    std::vector<std::string> ids;
    {
        const std::lock_guard lock(mutex_);
        const auto [from, to] = unsettled_.equal_range(file);
        for (auto it = from; it != to; ++it)
            ids.push_back(it->second);
        // The ids leave unsettled_ before takeOff runs and are not put back if it fails, so a
        // second settled call for the file returns true without retrying.
        unsettled_.erase(from, to);
    }
    return ids.empty() || takeOff(file, ids);
}

bool HandoverInbox::madeSession(const Path& file)
{
    std::vector<std::string> ids;
    // This collects every entry of the file in the record, whether or not it was taken on in this
    // run.
    for (const auto& entry : record_.entries()) {
        if (entry.file == file)
            ids.push_back(entry.id);
    }
    if (ids.empty())
        return true;
    ostrelLog("app: " + file.string() + " handed over earlier is a session already; it is not imported again");
    {
        // One taken on by a request of this run stays that request's import.
        const std::lock_guard lock(mutex_);
        taken_.insert(ids.begin(), ids.end());
    }
    return takeOff(file, ids);
}

bool HandoverInbox::takeOff(const Path& file, const std::vector<std::string>& ids)
{
    try {
        record_.takeOff(ids);
        return true;
    } catch (...) {
        ostrelLog("app: cannot take " + file.string() + " off the hand-over record "
                  + record_.file().string() + ": " + describeException(std::current_exception()));
        return false;
    }
}

} // namespace ostrel
