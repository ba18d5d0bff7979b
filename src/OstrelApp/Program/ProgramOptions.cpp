#include "ProgramOptions.hpp"

namespace ostrel {

// Erasing without advancing lets every occurrence be taken, and the last one wins: {"--seek", "3",
// "--seek=4"} gives "4" and leaves the list empty. A name at the end with no value stays in the
// list, so a caller that checks for leftovers reports it.
std::optional<std::string> takeOption(std::vector<std::string>& args, const std::string& name)
{
    std::optional<std::string> value;
    for (std::size_t i = 0; i < args.size();) {
        if (args[i] == name && i + 1 < args.size()) {
            value = args[i + 1];
            args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
        } else if (args[i].rfind(name + "=", 0) == 0) {
            value = args[i].substr(name.size() + 1);
            args.erase(args.begin() + long(i));
        } else {
            ++i;
        }
    }
    return value;
}

} // namespace ostrel
