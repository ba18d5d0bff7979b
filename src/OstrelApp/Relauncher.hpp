// Starts a new instance of the application and quits this one: used by the
// interface-language switch and the updater. Open editors with unsaved work
// are asked first; a Cancel there relaunches nothing. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ostrel {

class Relauncher {
public:
    struct Environment {
        std::string program; // this executable
        long pid = 0;        // this process: the new instance waits for it to end
        // Starts the program detached with an argument list (no shell); false when it could not.
        std::function<bool(const std::string& program, const std::vector<std::string>& arguments)> startDetached;
        // The normal quit path (a recording is finished first).
        std::function<void()> quit;
        // Asks every dirty or editing editor; answers true to go on (unset: true).
        std::function<void(std::function<void(bool proceed)>)> guardEditors;
    };

    explicit Relauncher(Environment environment);

    // {"--wait-for-pid", PID}
    static std::vector<std::string> arguments(long pid);

    // Asks the editors; when they allow it runs `beforeLaunch`, starts the new
    // instance and quits (a failed start is logged, the quit still happens).
    // done(false) after a Cancel or when beforeLaunch answers false (nothing
    // is started then), done(true) otherwise.
    void relaunch(std::function<bool()> beforeLaunch = nullptr, std::function<void(bool)> done = nullptr);

private:
    Environment env_;
};

} // namespace ostrel
