/*
 * Drives the program under test through a fake desktop and a command-line tool, and reads the
 * results back from the fakes' own files and outputs. prepare stores settings and consent through
 * the tool; start then brings up a private bus, fake-logind, fake-notifyd, the tray host and
 * finally the program. Each of these is a Child whose stdout goes to a file in the rig's temporary
 * folder, and each stage waits until it is ready. Query methods rerun the tray host's dump or
 * reread the JSON-lines logs on every call, so they report the state at the moment of asking.
 * AppRigTest makes one rig per test and prints its evidence when the test fails.
 */
#include "Support/AppRig.hpp"

#include "Support/JsonLines.hpp"
#include "Support/TestPaths.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace ostrel::test {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string kBuild = OSTREL_BUILD_DIR;
const std::string kApp = kBuild + "/src/OstrelApp/Ostrel";
const std::string kHost = kBuild + "/tests/Fakes/FakeTrayHost/fake-tray-host";
const std::string kNotifyd = kBuild + "/tests/Fakes/FakeNotifyd/fake-notifyd";
const std::string kLogind = kBuild + "/tests/Fakes/FakeLogind/fake-logind";
const std::string kCtl = kBuild + "/tools/ostrelctl/ostrelctl";

// Wraps text in single quotes for the shell. Each embedded quote becomes '\'' (close, escaped
// quote, reopen), so "it's" becomes 'it'\''s'.
std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The file's text, or "" while it does not exist yet.
std::string readIfThere(const fs::path& path)
{
    std::error_code error;
    // The error_code overload means a missing or unreadable path gives "" instead of throwing.
    return fs::exists(path, error) ? readFile(path) : std::string();
}

void require(bool holds, const std::string& what)
{
    if (!holds)
        throw std::runtime_error(what);
}

} // namespace

std::optional<fs::path> AppRig::folder()
{
    const char* rig = std::getenv("OSTREL_PULSE_RIG");
    if (!rig)
        return std::nullopt;
    return fs::path(rig);
}

AppRig::AppRig(fs::path rig) : rig_(std::move(rig))
{
    env_.setMessagesLocale("en_US.UTF-8");
}

AppRig::~AppRig() = default;

// Throws with the command in the message when it exits nonzero; run has already dropped stderr.
void AppRig::shell(const std::string& command) { require(run(command).status == 0, "failed: " + command); }

void AppRig::ctl(const std::string& arguments) { shell(kCtl + " " + arguments + " > /dev/null"); }

void AppRig::prepare(const std::string& settingsJson, double releaseDebounce)
{
    // Quoted so that the shell hands the whole JSON object to the tool as one argument.
    ctl("defaults write com.vendrix.Ostrel.settings --data " + quoted(settingsJson));
    ctl("eula accept");
    ctl("defaults write com.vendrix.Ostrel.onboardingComplete --bool true");
    for (const char* key : {"detect.startDebounce", "detect.endDebounce", "detect.acquireDebounce"})
        ctl(std::string("defaults write ") + key + " --float 1");
    ctl("defaults write detect.releaseDebounce --float " + std::to_string(releaseDebounce));
}

// The socket lives in the rig's temporary folder; start waits for this same file to appear.
std::string AppRig::busAddress() { return "unix:path=" + (dir_ / "system-bus").string(); }

void AppRig::start(std::vector<std::string> notifydArguments)
{
    // A bus of its own plays the system bus, for fake-logind and the program.
    systemBus_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address",
                                                "--address=" + busAddress()},
                       (dir_ / "system-bus.out").string());
    // Given the bus process as its source, the wait gives up as soon as the daemon exits, instead
    // of waiting out the full patience.
    require(eventually([&] { return fs::exists(dir_ / "system-bus"); }, *systemBus_), "the system bus did not start");
    // Set before logind and the program are spawned, so those later children can reach the private
    // bus.
    env_.set("DBUS_SYSTEM_BUS_ADDRESS", busAddress());
    logind_.emplace(std::vector<std::string>{kLogind, "--log", (dir_ / "logind.jsonl").string()},
                    (dir_ / "logind.out").string());

    // The executable and its log option go in front; the caller's extra arguments follow them.
    notifydArguments.insert(notifydArguments.begin(), {kNotifyd, "--log", (dir_ / "n.jsonl").string()});
    notifyd_.emplace(notifydArguments, (dir_ / "notifyd.out").string());
    host_.emplace(std::vector<std::string>{kHost, "serve"}, (dir_ / "host.out").string());
    // Each fake reports readiness by printing "ready" to its output file. No source is given here,
    // so a fake that died is noticed only when the patience runs out.
    require(eventually([&] {
                for (const char* name : {"logind.out", "notifyd.out", "host.out"})
                    if (readIfThere(dir_ / name).find("ready") == std::string::npos)
                        return false;
                return true;
            }),
            "the fake desktop did not start");
    app_.emplace(std::vector<std::string>{kApp}, (dir_ / "app.out").string());
    // The program counts as started once the tray host can dump a registered item.
    require(eventually([&] { return dump().has_value(); }, *app_), "the program registered no tray item");
}

std::optional<json> AppRig::dump()
{
    // Fails with nullopt when the dump command exits nonzero or prints anything but a JSON object,
    // for example before the program has registered.
    const CommandRun result = run(kHost + " dump");
    if (result.status != 0)
        return std::nullopt;
    json shown = json::parse(result.out, nullptr, false);
    if (!shown.is_object())
        return std::nullopt;
    return shown;
}

std::string AppRig::statusRow()
{
    const auto shown = dump();
    // "" when there is no dump, no menu array or an empty menu; otherwise the first row's label,
    // or "" if it has none.
    if (!shown || !shown->contains("menu") || !(*shown)["menu"].is_array() || (*shown)["menu"].empty())
        return "";
    return (*shown)["menu"][0].value("label", "");
}

std::string AppRig::tooltip()
{
    const auto shown = dump();
    if (!shown || !shown->contains("tooltip") || !(*shown)["tooltip"].is_object())
        return "";
    return (*shown)["tooltip"].value("title", "");
}

bool AppRig::menuHas(const std::string& label)
{
    const auto shown = dump();
    if (!shown || !shown->contains("menu") || !(*shown)["menu"].is_array())
        return false;
    for (const auto& item : (*shown)["menu"])
        if (item.is_object() && item.value("label", "") == label)
            return true;
    return false;
}

bool AppRig::click(const std::string& label) { return run(kHost + " click " + quoted(label)).status == 0; }

std::vector<json> AppRig::banners() { return readJsonLines(dir_ / "n.jsonl"); }

std::string AppRig::category(const json& banner)
{
    const auto hints = banner.find("hints");
    if (hints == banner.end() || !hints->is_object() || !hints->contains("category") ||
        !(*hints)["category"].is_string())
        return "";
    const std::string text = (*hints)["category"];
    // Strips "x-ostrel." (9 characters) only when the category starts with it: "x-ostrel.done"
    // becomes "done", while other categories pass unchanged.
    return text.rfind("x-ostrel.", 0) == 0 ? text.substr(9) : text;
}

bool AppRig::bannerShown(const std::string& wanted) { return latestBanner(wanted).has_value(); }

std::optional<std::uint32_t> AppRig::latestBanner(const std::string& wanted)
{
    // Lines are read in file order and later matches overwrite earlier ones, so the newest
    // banner's id wins. Banners without an unsigned id are skipped.
    std::optional<std::uint32_t> found;
    for (const auto& banner : banners()) {
        const auto id = banner.find("id");
        if (category(banner) == wanted && id != banner.end() && id->is_number_unsigned())
            found = id->get<std::uint32_t>();
    }
    return found;
}

void AppRig::invoke(std::uint32_t id, const std::string& key)
{
    // The reply timeout is the tests' patience, so a hung fake fails the shell call within one
    // patience.
    shell("dbus-send --session --print-reply --reply-timeout=" + std::to_string(patienceMs())
          + " --dest=org.freedesktop.Notifications /org/freedesktop/Notifications "
          "org.ostrel.FakeNotifications.Invoke uint32:" + std::to_string(id) + " string:" + quoted(key) +
          " > /dev/null");
}

void AppRig::sleep(bool start)
{
    // Sent to the private bus by address, since fake-logind lives there and not on the session
    // bus.
    shell("dbus-send --bus=" + quoted(busAddress()) + " --print-reply --reply-timeout=" + std::to_string(patienceMs())
          + " --dest=org.freedesktop.login1 "
          "/org/freedesktop/login1 org.ostrel.FakeLogind.Sleep boolean:" + (start ? "true" : "false") + " > /dev/null");
}

std::vector<json> AppRig::inhibitors()
{
    std::vector<json> taken;
    for (const auto& line : readJsonLines(dir_ / "logind.jsonl"))
        if (line.contains("inhibit"))
            taken.push_back(line["inhibit"]);
    return taken;
}

int AppRig::heldInhibitors()
{
    int held = 0;
    // +1 for each inhibit line and -1 for each released line; a line holding both counts as an
    // inhibit. Two inhibits and one release give 1.
    for (const auto& line : readJsonLines(dir_ / "logind.jsonl"))
        held += line.contains("inhibit") ? 1 : line.contains("released") ? -1 : 0;
    return held;
}

void AppRig::startCall(const fs::path& farSide)
{
    // Two copies of the rig's call program: one records the virtual microphone with its output
    // discarded, the other plays farSide to the speakers.
    const std::string zoom = (rig_ / "bin/zoom").string();
    callMic_.emplace(std::vector<std::string>{zoom, "--record", "-d", "virtual_mic"}, "/dev/null");
    callSpeaker_.emplace(
        std::vector<std::string>{zoom, "--playback", "-d", "speakers", "--file-format=wav", farSide.string()},
        (dir_ / "speaker.out").string());
}

void AppRig::endCall(std::optional<int> signal)
{
    // Both get the signal before either is waited on, so they end side by side. Each wait is
    // bounded by the patience, and a survivor throws. Without a signal, reset leaves each Child's
    // destructor to kill it if it still runs.
    if (signal) {
        for (auto* call : {&callMic_, &callSpeaker_})
            if (*call)
                (*call)->signal(*signal);
        for (auto* call : {&callMic_, &callSpeaker_})
            if (*call)
                require((*call)->wait().has_value(), "a call process outlived its signal");
    }
    callMic_.reset();
    callSpeaker_.reset();
}

std::vector<fs::path> AppRig::sessions()
{
    std::vector<fs::path> found;
    std::error_code error;
    // A missing library folder yields an empty list through the error_code. Names starting with a
    // dot are skipped, and sorting by path orders the rest by name.
    for (const auto& entry : fs::directory_iterator(env_.home() / "Documents/Ostrel", error)) {
        std::error_code typeError;
        if (entry.is_directory(typeError) && entry.path().filename().string().rfind('.', 0) != 0)
            found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string AppRig::log()
{
    // The log is looked up under this process's XDG_STATE_HOME; the result is "" until the file
    // exists.
    return readIfThere(fs::path(std::getenv("XDG_STATE_HOME")) / "ostrel/logs/ostrel.log");
}

bool AppRig::logged(const std::string& line) { return log().find(line) != std::string::npos; }

void AppRigTest::makeRig(const std::optional<fs::path>& service)
{
    const auto rigFolder = AppRig::folder();
    // GTEST_SKIP returns from makeRig only, leaving `rig` empty, so callers must check it.
    if (!rigFolder)
        GTEST_SKIP() << "runs inside tests/Support/pulse-rig";
    rig.emplace(*rigFolder);
    // Without a service, the exec path names a file in the rig folder that nothing creates.
    rig->environment().set("OSTREL_SERVICE_EXEC", service.value_or(rig->dir() / "no-service").string());
}

void AppRigTest::TearDown()
{
    // Prints nothing for passing tests.
    if (rig && HasFailure())
        std::cerr << "log:\n" << rig->log() << "\nbanners: " << json(rig->banners()).dump() << "\n";
}

} // namespace ostrel::test
