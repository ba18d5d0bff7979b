// "Ostrel --probe-player FILE [--seek S] [--seconds N]": plays a file through
// the transcript player on the real media back-end and prints what it sees,
// so the adapter can be checked from a shell.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ostrel {

// Runs the Qt loop until done() answers true (true) or the limit passes (false).
bool spinUntil(const std::function<bool()>& done, double limitSeconds);

bool wantsPlayerProbe(int argc, char** argv);
// Needs the application object; returns the exit status (0, 2 for a missing
// file or a bad option, 77 when Qt lists no audio output).
int runPlayerProbe(std::vector<std::string> args);

} // namespace ostrel
