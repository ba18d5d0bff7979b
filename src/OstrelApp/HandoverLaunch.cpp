#include "OstrelApp/HandoverLaunch.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <algorithm>

namespace ostrel {

HandoverLaunch::HandoverLaunch(HandoverRecord record) : record_(std::move(record)) {}

std::vector<std::string> HandoverLaunch::keep(const std::vector<Path>& files)
{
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
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const bool taken = files_[i].is_absolute() && files_[i].native().size() <= HandoverRecord::maxPathBytes;
        noRoom += taken && ids_[i].empty() ? 1 : 0;
    }
    if (noRoom > 0)
        ostrelLog("app: the hand-over record holds at most " + std::to_string(HandoverRecord::maxEntries) + " files; "
                  + std::to_string(noRoom) + " of this launch's are not kept in it");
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
    std::int64_t kept = 0;
    std::vector<Path> left;
    for (std::size_t i = 0; i < files_.size() && i < ids_.size(); ++i) {
        if (!ids_[i].empty())
            ++kept;
        else if (!files_[i].empty())
            left.push_back(files_[i]);
    }
    std::string text;
    if (!answered && kept > 0)
        text = strings.format("alert.openPending.kept", {kept});
    if (left.empty())
        return text;
    if (!text.empty())
        text += " ";
    const auto count = std::int64_t(left.size());
    text += failure_.empty()
        ? strings.format("alert.openPending.tooMany", {count, std::int64_t(HandoverRecord::maxEntries)})
        : strings.format("alert.openPending.notKept", {count});
    for (const Path& file : left)
        text += "\n  " + file.string();
    return text;
}

} // namespace ostrel
