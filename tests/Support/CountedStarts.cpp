/*
 * Writes the start-counting script next to an empty log, and parses that log back into one Start
 * per line the script appended.
 */
#include "Support/CountedStarts.hpp"

#include "Support/TempEnvironment.hpp"

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace ostrel::test {

std::string shellQuoted(const fs::path& path)
{
    // Each single quote becomes the four characters '\'' (close the word, add an escaped quote,
    // reopen), so any path stays one shell word.
    std::string out = "'";
    for (const char c : path.string())
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

CountedStarts::CountedStarts(const fs::path& folder, const std::string& then)
    : program_(folder / "OstrelService"), log_(folder / "starts")
{
    fs::create_directories(folder);
    // The log starts empty, so the first start's wc -l gives $start = 1.
    writeFile(log_, "");
    const std::string log = shellQuoted(log_);
    writeFile(program_, "#!/bin/sh\necho \"$$ ${GOMP_SPINCOUNT-unset}\" >> " + log + "\nstart=$(wc -l < " + log
                            + ")\n" + then + "\n");
    fs::permissions(program_, fs::perms::owner_all);
}

std::vector<CountedStarts::Start> CountedStarts::starts() const
{
    std::vector<Start> out;
    std::istringstream lines(readFile(log_));
    Start start;
    // Reading stops at the first line without both a pid and a spin count.
    while (lines >> start.pid >> start.spinCount)
        out.push_back(start);
    return out;
}

} // namespace ostrel::test
