// A launch's side of the hand-over record: it keeps its files there before
// it calls the running instance, takes them back when that instance refuses
// them (the user is then told they were not opened), and, when it leaves
// without an answer, says where they went. Main thread only.
#pragma once

#include "OstrelApp/HandoverRecord.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel {

class HandoverLaunch {
public:
    using Path = std::filesystem::path;

    explicit HandoverLaunch(HandoverRecord record);

    // The ids of the entries that keep the files, in order ("" for an empty
    // path, and for all when they cannot be kept: the reason is logged and
    // told later). Once per launch.
    std::vector<std::string> keep(const std::vector<Path>& files);
    // The running instance refused them: their entries go.
    void takeBack();
    // Of the launch's files, those it did not keep: the instance that owns
    // the name imports them itself, the others come with the record.
    std::vector<Path> notKept(const std::vector<Path>& files) const;
    // Where the files went, for the terminal line of a launch that leaves
    // without the running instance's answer.
    std::string whereTheyWent() const;

private:
    HandoverRecord record_;
    std::vector<Path> files_;
    std::vector<std::string> ids_;
    std::string failure_;
};

} // namespace ostrel
