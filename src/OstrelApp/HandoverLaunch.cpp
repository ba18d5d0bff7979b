#include "OstrelApp/HandoverLaunch.hpp"

#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"

#include <algorithm>

namespace ostrel {

HandoverLaunch::HandoverLaunch(HandoverRecord record) : record_(std::move(record)) {}

std::vector<std::string> HandoverLaunch::keep(const std::vector<Path>& files)
{
    try {
        ids_ = record_.add(files);
        files_ = files;
    } catch (...) {
        failure_ = describeException(std::current_exception());
        ostrelLog("app: cannot keep the files handed over for a later start: " + failure_);
        files_.clear();
        std::copy_if(files.begin(), files.end(), std::back_inserter(files_),
                     [](const Path& file) { return !file.empty(); });
        ids_.assign(files.size(), std::string());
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

std::string HandoverLaunch::whereTheyWent() const
{
    const auto kept =
        std::size_t(std::count_if(ids_.begin(), ids_.end(), [](const std::string& id) { return !id.empty(); }));
    if (kept > 0) {
        const bool one = kept == 1;
        return (one ? std::string("the file is") : "the " + std::to_string(kept) + " files are") + " kept in "
            + record_.file().string() + (one ? " until it is a session" : " until they are sessions")
            + ": the running Ostrel imports " + (one ? "it" : "them") + " when it can, or the next Ostrel to start does";
    }
    if (!failure_.empty() && !files_.empty()) {
        const bool one = files_.size() == 1;
        return (one ? std::string("the file") : "the " + std::to_string(files_.size()) + " files")
            + " could not be kept for a later start (" + failure_ + "); should the running Ostrel end before it takes "
            + (one ? "it, open it" : "them, open them") + " again";
    }
    return "the running Ostrel has the request and takes it when it can";
}

} // namespace ostrel
