// ostrelctl: the developer command line over the core. Not installed for users.
// The same registry, dispatch and main serve ostrelctl-ml, which holds the
// commands over the ML runtime.
#include "Command.hpp"

#include "OstrelPlatform/System/ThreadWaits.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <unistd.h>

namespace ostrelctl {
namespace {

// Holds one command's usage text, which help prints and option checking parses, along with the
// function that runs it.
struct Entry {
    std::string usage;
    Handler handler;
};

// The registry is a function-local static, so Registration objects in other files can add to it
// during static initialisation whatever order those files initialise in.
std::map<std::string, Entry>& registry()
{
    static std::map<std::string, Entry> entries;
    return entries;
}

// main's argv, for runInMLProgram.
char** commandLine = nullptr;

// Compared with argv[0] to detect the ML program, and joined to this program's folder to launch
// it.
constexpr const char* kMLProgram = "ostrelctl-ml";

// The map keeps commands sorted by word, and a usage spanning several lines prints each line
// indented.
void printHelp(std::ostream& out)
{
    out << "usage: ostrelctl COMMAND [ARGS...]\n\ncommands:\n";
    for (const auto& [word, entry] : registry()) {
        std::istringstream lines(entry.usage);
        std::string line;
        while (std::getline(lines, line))
            out << "  " << line << "\n";
    }
}

// The options a command's usage names, each with whether it takes a value
// ("--rate R", "[--suffix TEXT]") or stands alone ("[--mono]").
std::map<std::string, bool> optionsOf(const std::string& usage)
{
    // An option name must start with "--" followed by a letter or digit. Only a match at the very
    // start of a token counts.
    static const std::regex name("--[A-Za-z0-9][A-Za-z0-9-]*");
    std::map<std::string, bool> options;
    std::istringstream lines(usage);
    std::string line;
    while (std::getline(lines, line)) {
        // Turning '|' into spaces splits alternatives such as "--a|--b" into separate tokens.
        for (char& c : line)
            if (c == '|')
                c = ' ';
        std::istringstream words(line);
        std::vector<std::string> tokens{std::istream_iterator<std::string>(words), {}};
        for (size_t i = 0; i < tokens.size(); ++i) {
            std::string token = tokens[i];
            while (!token.empty() && (token.front() == '[' || token.front() == '('))
                token.erase(0, 1);
            std::smatch m;
            if (!std::regex_search(token, m, name) || m.position(0) != 0)
                continue;
            // Trace of "[--language L]": the token becomes "--language", the whole token matches,
            // and the next token "L]" does not start with '-', '[', '(' or '<', so the option
            // takes a value. With "[--mono]", the ']' left in the token makes it not bare, so
            // --mono stands alone.
            const bool bare = m.length(0) == std::ptrdiff_t(token.size());
            const bool valueFollows = bare && i + 1 < tokens.size()
                                      && std::string_view("-[(<").find(tokens[i + 1].front()) == std::string_view::npos;
            // The result is ORed in, so an option that takes a value anywhere in the usage keeps
            // that mark.
            options[m.str(0)] = options[m.str(0)] || valueFollows;
        }
    }
    return options;
}

// Refuses an option the command's usage does not name, before the command runs.
void rejectUnknownOptions(const std::vector<std::string>& args, const std::string& usage)
{
    // Only arguments of three or more characters starting with "--" are checked. A bare "--" and
    // single-dash words pass through, and "--rate=5" is looked up as "--rate".
    const auto options = optionsOf(usage);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0)
            continue;
        const auto equals = arg.find('=');
        const auto it = options.find(arg.substr(0, equals));
        if (it == options.end())
            throw UsageError{"unknown option " + arg.substr(0, equals)};
        if (it->second && equals == std::string::npos)
            ++i; // its value may start with "--"
    }
}

} // namespace

// ICU returns its unknown zone for an ID it does not recognise. This function only warns and never
// throws.
void warnIfUnknownTimeZone(const std::string& zoneID)
{
    const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zoneID)));
    if (*zone == icu::TimeZone::getUnknown())
        std::cerr << "ostrelctl: warning: unknown time zone '" << zoneID << "', using UTC\n";
}

// used_ runs parallel to raw_ and marks words already consumed, so each accessor and positional
// skip them.
Args::Args(std::vector<std::string> raw) : raw_(std::move(raw)), used_(raw_.size(), false) {}

// Every unused occurrence is consumed and the last one wins: "--language en --language=fr" yields
// "fr". A name given as the final word, with nothing after it, is a usage error.
std::optional<std::string> Args::value(const std::string& name)
{
    std::optional<std::string> found;
    for (size_t i = 0; i < raw_.size(); ++i) {
        if (used_[i])
            continue;
        if (raw_[i] == name) {
            if (i + 1 >= raw_.size())
                throw UsageError{name + " needs a value"};
            used_[i] = used_[i + 1] = true;
            found = raw_[i + 1];
            ++i;
        } else if (raw_[i].rfind(name + "=", 0) == 0) {
            used_[i] = true;
            found = raw_[i].substr(name.size() + 1);
        }
    }
    return found;
}

// Both invalid_argument and out_of_range derive from logic_error. Together with the check that
// every character was parsed, "12x", an empty value and an overflowing number all become the same
// usage error.
std::optional<std::int64_t> Args::integer(const std::string& name)
{
    const auto text = value(name);
    if (!text)
        return std::nullopt;
    try {
        size_t used = 0;
        const auto number = std::stoll(*text, &used);
        if (used == text->size())
            return number;
    } catch (const std::logic_error&) {
    }
    throw UsageError{name + " takes an integer"};
}

// Unlike value, a name at the very end with nothing after it is not an error. It stays unused and
// so shows up in positional.
std::vector<std::string> Args::values(const std::string& name)
{
    std::vector<std::string> found;
    for (size_t i = 0; i < raw_.size(); ++i) {
        if (used_[i])
            continue;
        if (raw_[i] == name && i + 1 < raw_.size()) {
            used_[i] = used_[i + 1] = true;
            found.push_back(raw_[i + 1]);
            ++i;
        } else if (raw_[i].rfind(name + "=", 0) == 0) {
            used_[i] = true;
            found.push_back(raw_[i].substr(name.size() + 1));
        }
    }
    return found;
}

// Consumes every occurrence, so a repeated flag leaves nothing behind in positional.
bool Args::flag(const std::string& name)
{
    bool found = false;
    for (size_t i = 0; i < raw_.size(); ++i) {
        if (!used_[i] && raw_[i] == name) {
            used_[i] = true;
            found = true;
        }
    }
    return found;
}

std::vector<std::string> Args::positional() const
{
    std::vector<std::string> out;
    for (size_t i = 0; i < raw_.size(); ++i)
        if (!used_[i])
            out.push_back(raw_[i]);
    return out;
}

// Returns the first unused word. Its result therefore depends on which options were consumed
// before the call.
std::optional<std::string> Args::shift()
{
    for (size_t i = 0; i < raw_.size(); ++i) {
        if (!used_[i]) {
            used_[i] = true;
            return raw_[i];
        }
    }
    return std::nullopt;
}

// A second registration under the same word replaces the first.
Registration::Registration(std::string word, std::string usage, Handler handler)
{
    registry()[std::move(word)] = Entry{std::move(usage), std::move(handler)};
}

// Replaces this process with ostrelctl-ml from the same folder, found through the Linux
// /proc/self/exe link. The child receives the original argv, with only argv[0] swapped, so it
// dispatches the same command words again.
int runInMLProgram(Args&)
{
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw std::runtime_error("cannot find this program's folder: " + error.message());
    const std::string program = (self.parent_path() / kMLProgram).string();
    commandLine[0] = const_cast<char*>(program.c_str());
    ostrel::ThreadWaits::setForChildren();
    ::execv(program.c_str(), commandLine);
    throw std::runtime_error("cannot run " + program + ": " + std::strerror(errno));
}

std::string readStdin()
{
    std::ostringstream out;
    out << std::cin.rdbuf();
    return out.str();
}

// Binary mode keeps the file's bytes unchanged.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace ostrelctl

int main(int argc, char** argv)
{
    using namespace ostrelctl;
    // ostrelctl-ml runs the engines in this process: their teams wait as the
    // service's do (ostrelctl itself starts it with the settings).
    if (argc > 0 && std::filesystem::path(argv[0]).filename() == kMLProgram)
        ostrel::ThreadWaits::restartIfSpinning(argv);
    // Saved for runInMLProgram, which passes the whole command line on to the ML program.
    commandLine = argv;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        printHelp(std::cout);
        // Running with no arguments prints help and exits with 2, while an explicit help request
        // exits with 0.
        return args.empty() ? 2 : 0;
    }
    // Two-word commands ("capture snapshot") let several areas share a word.
    size_t words = 1;
    auto it = registry().end();
    // "capture snapshot x" first looks up "capture snapshot" and falls back to "capture", so a
    // two-word entry takes precedence over a one-word one.
    if (args.size() >= 2)
        it = registry().find(args[0] + " " + args[1]);
    if (it != registry().end())
        words = 2;
    else
        it = registry().find(args[0]);
    if (it == registry().end()) {
        std::cerr << "ostrelctl: unknown command '" << args[0] << "'\n";
        printHelp(std::cerr);
        return 2;
    }
    const std::vector<std::string> restWords(args.begin() + static_cast<std::ptrdiff_t>(words), args.end());
    Args rest(restWords);
    try {
        // Checked before the handler runs, so an unknown option stops the command before any work
        // is done.
        rejectUnknownOptions(restWords, it->second.usage);
        return it->second.handler(rest);
    } catch (const UsageError& e) {
        // Usage errors exit with 2 and show the command's usage. Any other exception exits with 1.
        std::cerr << "ostrelctl: " << e.message << "\nusage:\n" << it->second.usage << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "ostrelctl: " << e.what() << "\n";
        return 1;
    }
}
