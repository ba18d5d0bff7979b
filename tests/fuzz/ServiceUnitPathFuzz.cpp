// The service path written into the agent's service unit: refused, or the
// unit keeps the template's lines (no directive added) and its ExecStart line
// reads back, by systemd's quoting, specifier and variable rules, to the path.
#include "OstrelApp/ServiceAgent/SystemdUnitFiles.hpp"
#include "fuzz/FuzzInput.hpp"

#include <algorithm>
#include <cstdlib>

namespace {

// The one quoted word after "ExecStart=", unescaped; aborts on anything
// systemd would read differently (a specifier, a variable, a stray quote).
std::string readBack(const std::string& line)
{
    const std::string prefix = "ExecStart=\"";
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"')
        std::abort();
    const std::string quoted = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    std::string path;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        const char c = quoted[i];
        if (c == '%' || c == '$' || c == '\\') {
            if (i + 1 == quoted.size())
                std::abort();
            const char next = quoted[++i];
            if ((c == '\\' && next != '\\' && next != '"') || (c != '\\' && next != c))
                std::abort();
            path += next;
        } else if (c == '"') {
            std::abort();
        } else {
            path += c;
        }
    }
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ostrel::SystemdUnitFiles;
    const std::string path(ostrel::fuzz::text(data, size));
    if (SystemdUnitFiles::refusal(path))
        return 0;
    const std::string service = SystemdUnitFiles::render(path).service;
    const auto lines = [](std::string_view text) { return std::count(text.begin(), text.end(), '\n'); };
    if (lines(service) != lines(SystemdUnitFiles::serviceTemplate))
        std::abort();
    const std::string line = SystemdUnitFiles::execStartLine(path);
    if (service.find("\n" + line + "\n") == std::string::npos || readBack(line) != path)
        std::abort();
    return 0;
}
