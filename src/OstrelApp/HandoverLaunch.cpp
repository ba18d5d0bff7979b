#include "OstrelApp/HandoverLaunch.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <algorithm>
#include <array>

namespace ostrel {

HandoverLaunch::HandoverLaunch(HandoverRecord record) : record_(std::move(record)) {}

std::vector<std::string> HandoverLaunch::keep(const std::vector<Path>& files)
{
    // Kept once: a launch that called an owner which then quit, and took
    // the name itself, has its files in the record already.
    if (asked_)
        return ids_;
    asked_ = true;
    files_ = files;
    try {
        ids_ = record_.add(files);
    } catch (...) {
        failure_ = describeException(std::current_exception());
        ostrelLog("app: cannot keep the files handed over for a later start: " + failure_);
        ids_.assign(files.size(), std::string());
        return ids_;
    }
    // A path the record takes got no entry only for want of room.
    std::size_t noRoom = 0;
    for (std::size_t i = 0; i < files_.size(); ++i)
        noRoom += HandoverRecord::holds(files_[i]) && ids_[i].empty() ? 1 : 0;
    if (noRoom > 0)
        ostrelLog("app: the hand-over record holds at most " + std::to_string(HandoverRecord::maxEntries) + " files; "
                  + std::to_string(noRoom) + " of this launch's are not kept in it");
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (files_[i].native().size() > HandoverRecord::maxPathBytes)
            ostrelLog("app: a path of " + std::to_string(files_[i].native().size()) + " bytes is longer than the "
                      + std::to_string(HandoverRecord::maxPathBytes) + " the hand-over record keeps: "
                      + files_[i].string());
    }
    return ids_;
}

void HandoverLaunch::takeBack()
{
    std::vector<std::string> kept;
    std::copy_if(ids_.begin(), ids_.end(), std::back_inserter(kept),
                 [](const std::string& id) { return !id.empty(); });
    try {
        record_.takeOff(kept);
    } catch (...) {
        ostrelLog("app: cannot take the refused files off the hand-over record " + record_.file().string() + ": "
                  + describeException(std::current_exception()));
    }
}

std::vector<HandoverLaunch::Path> HandoverLaunch::notKept(const std::vector<Path>& files) const
{
    std::vector<Path> left;
    for (const Path& file : files) {
        bool kept = false;
        for (std::size_t i = 0; i < files_.size() && i < ids_.size() && !kept; ++i)
            kept = files_[i] == file && !ids_[i].empty();
        if (!kept)
            left.push_back(file);
    }
    return left;
}

std::string HandoverLaunch::told(bool answered, const AppStrings& strings) const
{
    // Each file not kept goes under the reason it was not: the record could
    // not be written, its path is longer than the record keeps, or the
    // record had no room left.
    enum Reason { unavailable, tooLong, tooMany, reasons };
    std::int64_t kept = 0;
    std::array<std::vector<Path>, reasons> left;
    for (std::size_t i = 0; i < files_.size() && i < ids_.size(); ++i) {
        if (!ids_[i].empty())
            ++kept;
        else if (files_[i].empty())
            continue;
        else if (!failure_.empty())
            left[unavailable].push_back(files_[i]);
        else if (files_[i].native().size() > HandoverRecord::maxPathBytes)
            left[tooLong].push_back(files_[i]);
        else
            left[tooMany].push_back(files_[i]);
    }
    std::string text;
    if (!answered && kept > 0)
        text = strings.format("alert.openPending.kept", {kept});
    bool listed = false;
    for (int reason = unavailable; reason < reasons; ++reason) {
        const auto& files = left[reason];
        if (files.empty())
            continue;
        const auto count = std::int64_t(files.size());
        // After a list of files, the next reason starts a line of its own.
        if (!text.empty())
            text += listed ? "\n" : " ";
        switch (reason) {
        case unavailable: text += strings.format("alert.openPending.notKept", {count}); break;
        case tooLong:
            text += strings.format("alert.openPending.tooLong", {count, std::int64_t(HandoverRecord::maxPathBytes)});
            break;
        default:
            text += strings.format("alert.openPending.tooMany", {count, std::int64_t(HandoverRecord::maxEntries)});
            break;
        }
        for (const Path& file : files)
            text += "\n  " + file.string();
        listed = true;
    }
    return text;
}

} // namespace ostrel
