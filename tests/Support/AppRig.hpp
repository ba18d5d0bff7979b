// The real program inside tests/Support/pulse-rig with a fake desktop:
// fake-notifyd, fake-tray-host and fake-logind (on a private bus of its own
// that plays the system bus), in a private HOME/XDG. The rig's "zoom" makes
// the calls. Failures in setting up throw.
#pragma once

#include "Support/ChildProcess.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::test {

class AppRig {
public:
    // The rig folder, or nothing outside pulse-rig.
    static std::optional<std::filesystem::path> folder();

    explicit AppRig(std::filesystem::path rig);
    ~AppRig();
    AppRig(const AppRig&) = delete;
    AppRig& operator=(const AppRig&) = delete;

    TempEnvironment& environment() { return env_; }
    const TempDir& dir() const { return dir_; }

    // Consent given, onboarding done, the settings (a JSON object) stored,
    // detection's debounces at 1 s but the release debounce as given.
    void prepare(const std::string& settingsJson, double releaseDebounce);
    void ctl(const std::string& arguments);
    void shell(const std::string& command);

    // The fake desktop (fake-notifyd started with these extra arguments),
    // then the program, once its tray item is registered.
    void start(std::vector<std::string> notifydArguments = {});
    Child& app() { return *app_; }

    // The tray host's view of the program: all of it, the menu's first row
    // (the status line), the tooltip's title, and whether a row has a label.
    std::optional<nlohmann::json> dump();
    std::string statusRow();
    std::string tooltip();
    bool menuHas(const std::string& label);
    bool click(const std::string& label);

    // Every Notify and close the notification server saw, the category of a
    // banner without the desktop prefix (or ""), the id of the latest banner
    // of a category, and an action invoked on a banner.
    std::vector<nlohmann::json> banners();
    static std::string category(const nlohmann::json& banner);
    bool bannerShown(const std::string& wanted);
    std::optional<std::uint32_t> latestBanner(const std::string& wanted);
    void invoke(std::uint32_t id, const std::string& key);

    // fake-logind: the sleep notice, every inhibitor taken, and how many are
    // still held.
    void sleep(bool start);
    std::vector<nlohmann::json> inhibitors();
    int heldInhibitors();

    // The rig's "zoom": one copy records the microphone, another plays the
    // far side to the speakers, as a call application does. The call ends
    // when both stop; ending it with a signal kills both processes.
    void startCall(const std::filesystem::path& farSide);
    void endCall(std::optional<int> signal = std::nullopt);

    // The session folders in the default library, by name.
    std::vector<std::filesystem::path> sessions();
    // The program's log.
    std::string log();
    bool logged(const std::string& line);

private:
    std::string busAddress();

    std::filesystem::path rig_;
    TempEnvironment env_;
    TempDir dir_;
    std::optional<Child> systemBus_, logind_, notifyd_, host_, app_, callMic_, callSpeaker_;
};

// For tests over the rig: skipped outside pulse-rig; on a failure the
// program's log and the banners are printed.
class AppRigTest : public ::testing::Test {
protected:
    // Makes the rig (or skips the test and leaves it empty). The program
    // starts the given transcription service; with none, a path where no
    // program is, so recordings are kept and their transcription fails.
    void makeRig(const std::optional<std::filesystem::path>& service);
    void TearDown() override;

    std::optional<AppRig> rig;
};

} // namespace ostrel::test
