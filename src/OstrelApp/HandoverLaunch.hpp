// A launch's side of the hand-over record: it keeps its files there before
// it calls the running instance, takes them back when that instance refuses
// them (the user is then told they were not opened), and tells the user on
// its terminal, in the interface's language, where the files went. Main
// thread only.
#pragma once

#include "OstrelApp/HandoverRecord.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel {

class AppStrings;

class HandoverLaunch {
public:
    using Path = std::filesystem::path;

    explicit HandoverLaunch(HandoverRecord record);

    // The ids of the entries that keep the files, in order: "" for an empty
    // path, for those the record has no room for, and for all when they
    // cannot be kept (the reason is logged and told later). Once per launch:
    // a later call answers the first one's ids and keeps nothing more.
    std::vector<std::string> keep(const std::vector<Path>& files);
    // The running instance refused them: their entries go.
    void takeBack();
    // Of the launch's files, those it did not keep: the instance that owns
    // the name imports them itself, the others come with the record.
    std::vector<Path> notKept(const std::vector<Path>& files) const;
    // What the terminal tells of the files as the launch leaves, after what
    // happened: unless the running instance `answered`, where the kept files
    // go; and the files not kept, one a line under the reason each was not
    // (the record unavailable, a path too long for it, no room left in it),
    // since they are lost should the running Ostrel end before it takes
    // them. Empty when there is nothing to tell.
    std::string told(bool answered, const AppStrings& strings) const;

private:
    HandoverRecord record_;
    std::vector<Path> files_;
    std::vector<std::string> ids_;
    std::string failure_;
    bool asked_ = false;
};

} // namespace ostrel
