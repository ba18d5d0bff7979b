// The engines' module as the real service maps it: only from where the
// build put it, never a library from the folder it was started in.
#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelCore/Sessions/SessionMeta.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelPlatform/Link/UnixLinkConnector.hpp"
#include "OstrelPlatform/System/ModuleFile.hpp"
#include "ServiceAsUser.hpp"
#include "ServiceStarting.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/CountedStarts.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ostrel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Generous: the guard against a service that never ends or never answers,
// not a timing goal.
constexpr auto limit = 120s;

// The file's bytes as they stand.
std::string bytesOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The files a process maps, with the inode of each, as /proc tells them.
std::vector<std::pair<std::string, ino_t>> mappedFiles(pid_t pid)
{
    std::vector<std::pair<std::string, ino_t>> files;
    std::istringstream maps(bytesOf("/proc/" + std::to_string(pid) + "/maps"));
    std::string range, mode, offset, device, path;
    unsigned long inode = 0;
    while (maps >> range >> mode >> offset >> device >> inode) {
        std::getline(maps, path);
        path.erase(0, path.find_first_not_of(' '));
        if (inode != 0)
            files.emplace_back(path, ino_t(inode));
    }
    return files;
}

class ServiceModule : public ::testing::Test {
protected:
    test::TempEnvironment env;
    fs::path socket = env.root() / "run" / "service.sock";
    fs::path modules = env.root() / "modules";

    void SetUp() override
    {
        fs::create_directories(socket.parent_path());
        fs::create_directories(modules);
        env.set("OSTREL_SERVICE_SOCKET", socket.string());
        env.set("OSTREL_SERVICE_EXIT_SECONDS", "3600");
    }

    // A copy of the module built with the service.
    fs::path copyOfTheModule(const std::string& name) const
    {
        const fs::path copy = modules / name;
        fs::copy_file(OSTREL_ENGINE_MODULE, copy, fs::copy_options::overwrite_existing);
        return copy;
    }

    // The service on `module` (the test build's switch), as the application's
    // client would start it.
    std::unique_ptr<test::Child> startService(const fs::path& module, const std::string& output)
    {
        env.set("OSTREL_TEST_ENGINE_MODULE", module.string());
        return std::make_unique<test::Child>(
            std::vector<std::string>{OSTREL_SERVICE_PROGRAM, "--listen", socket.string()},
            (env.root() / output).string());
    }

    // The code of the service's reply to a prewarm, "" for none. No model is
    // installed here: one that loaded the engines answers the missing model.
    std::string prewarmReply() const
    {
        UnixLinkConnector::Options options;
        options.socketPath = socket; // no program: this client never starts one
        ServiceClient client(std::make_shared<UnixLinkConnector>(options));
        try {
            client.prewarmSync("whisper");
            return "";
        } catch (const OstrelError& e) {
            return e.code();
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    std::string log() const { return bytesOf(env.root() / "home/.local/state/ostrel/logs/ostrel.log"); }
};

// A library of the decoder the module needs, in the folder the service is
// started from (an `ostrelctl import` run there, a file manager's folder):
// the service runs in "/" and its libraries' search paths hold no empty or
// relative entry, so it maps the system's copy, never that one.
TEST_F(ServiceModule, ALibraryInTheFolderTheServiceStartsFromIsNeverLoaded)
{
    const auto needed = test::run("ldd " + test::shellQuoted(OSTREL_ENGINE_MODULE));
    std::istringstream lines(needed.out);
    std::string name, arrow, system;
    while (lines >> name && name.rfind("libavformat.so", 0) != 0)
        lines.ignore(1 << 16, '\n');
    ASSERT_TRUE(lines >> arrow >> system) << needed.out;
    const fs::path caller = env.root() / "caller";
    fs::create_directories(caller);
    fs::copy_file(system, caller / name);

    env.set("OSTREL_TEST_ENGINE_MODULE", std::nullopt); // the module beside the program, as shipped
    test::Child service({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" --listen \"$2\"", caller.string(),
                         OSTREL_SERVICE_PROGRAM, socket.string()},
                        (env.root() / "service.out").string());
    ASSERT_TRUE(test::answersOnceUp(socket, service.pid()));
    EXPECT_EQ(prewarmReply(), "model.missing.whisper");
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(service.pid()) + "/cwd"), "/");
    std::string fromCaller;
    for (const auto& [path, inode] : mappedFiles(service.pid()))
        if (path.starts_with(caller.string()))
            fromCaller += path + "\n";
    EXPECT_EQ(fromCaller, "");
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(limit), 0);
}

} // namespace
