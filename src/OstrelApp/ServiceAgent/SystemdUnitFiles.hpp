// The service's systemd user units as the application installs them: the
// socket and service units of data/systemd, with the service program's path
// put into ExecStart as one double-quoted argument. systemd expands "%"
// specifiers and "$" variables and reads C escapes inside the quotes, so those
// are escaped; a control character (a newline would start a new directive) or
// invalid UTF-8 cannot be written safely and is refused.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel {

// A service path that cannot go into a unit; what() is the reason.
class UnitPathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SystemdUnitFiles {
public:
    static constexpr std::string_view socketName = "com.vendrix.OstrelService.socket";
    static constexpr std::string_view serviceName = "com.vendrix.OstrelService.service";
    // The files of data/systemd, compiled in.
    static const std::string_view socketTemplate;
    static const std::string_view serviceTemplate;

    struct Units {
        std::string socket;
        std::string service;
    };

    // Why the path cannot be the service's ExecStart, or nothing when it can.
    // `subject` names the path in the reason (the login item's entry reuses it).
    static std::optional<std::string> refusal(std::string_view path, std::string_view subject = "the service path");
    // The path as one quoted ExecStart argument. Throws UnitPathError.
    static std::string quoteExecPath(std::string_view path);
    // "ExecStart=" and the quoted path, as the service unit holds it.
    static std::string execStartLine(const std::filesystem::path& executable);
    // Both units for the program. Throws UnitPathError.
    static Units render(const std::filesystem::path& executable);
};

} // namespace ostrel
