#include "Support/JsonLines.hpp"

#include <fstream>
#include <string>

namespace ostrel::test {

std::vector<nlohmann::json> readJsonLines(const std::filesystem::path& file)
{
    std::vector<nlohmann::json> lines;
    std::ifstream in(file);
    std::string line;
    // A last line without its newline is still being written: read next time.
    while (std::getline(in, line) && !in.eof())
        if (!line.empty())
            lines.push_back(nlohmann::json::parse(line));
    return lines;
}

} // namespace ostrel::test
