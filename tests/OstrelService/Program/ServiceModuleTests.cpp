// The engines' module as the real service maps it: only from where the
// build put it, never a library from the folder it was started in; whole and
// of the service's own build, or refused with the reason (the job's reply
// says the installation is damaged, the session stays pending and the service
// then ends), never a signal, and so are the libraries it maps beside it; a
// death while they load is not repeated at the next start; and the file it
// opened at its start even when an upgrade puts another in its place.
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

// The file's bytes as they stand.
std::string bytesOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Rewrites, in place, one byte of the module's build-id: the same code as
// the next build of it would carry, of another build.
void makeOfAnotherBuild(const fs::path& module)
{
    const int fd = ::open(module.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string hex = ModuleFile::check(fd);
    ::close(fd);
    ASSERT_FALSE(hex.empty());
    std::string id;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        id += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    std::string bytes = bytesOf(module);
    const auto at = bytes.find(id);
    ASSERT_NE(at, std::string::npos);
    bytes[at] = char(~bytes[at]);
    std::fstream(module, std::ios::binary | std::ios::in | std::ios::out).write(bytes.data(), std::streamsize(bytes.size()));
}

// Where the module's loaded segments end in its file: past that lie only
// what no loader maps (debug sections, the section headers).
std::uint64_t endOfSegments(const fs::path& module)
{
    const std::string bytes = bytesOf(module);
    Elf64_Ehdr header{};
    std::memcpy(&header, bytes.data(), sizeof header);
    std::uint64_t end = 0;
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        std::memcpy(&segment, bytes.data() + header.e_phoff + size_t(i) * sizeof segment, sizeof segment);
        if (segment.p_filesz > 0)
            end = std::max<std::uint64_t>(end, segment.p_offset + segment.p_filesz);
    }
    return end;
}

// The engines' module with the libraries it maps beside it, copied as the
// build lays them out (the module in tools/ostrelctl, whisper.cpp's and
// ggml's libraries in bin) or as `cmake --install` does (all in lib/ostrel),
// the module's run path naming the copy's folder as each one's does.
struct EngineTree {
    enum class Layout { buildTree, installed };
    fs::path module;
    fs::path libraries;

    EngineTree(const fs::path& root, Layout layout)
    {
        libraries = root / (layout == Layout::installed ? "lib/ostrel" : "bin");
        const fs::path moduleFolder = layout == Layout::installed ? libraries : root / "tools/ostrelctl";
        fs::create_directories(libraries);
        fs::create_directories(moduleFolder);
        module = moduleFolder / "libOstrelEngineRuntime.so";
        fs::copy_file(OSTREL_ENGINE_MODULE, module);
        for (const auto& entry : fs::directory_iterator(OSTREL_WHISPER_LIBRARIES)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("libwhisper") || name.starts_with("libggml"))
                fs::copy(entry.path(), libraries / name, fs::copy_options::copy_symlinks);
        }
        const std::string patchelf = test::shellQuoted(OSTREL_PATCHELF) + " ";
        std::string paths = test::run(patchelf + "--print-rpath " + test::shellQuoted(module)).out;
        paths.erase(paths.find_last_not_of('\n') + 1);
        const auto at = paths.find(OSTREL_WHISPER_LIBRARIES);
        EXPECT_NE(at, std::string::npos) << paths;
        if (at != std::string::npos)
            paths.replace(at, std::strlen(OSTREL_WHISPER_LIBRARIES), libraries.string());
        const auto set =
            test::run(patchelf + "--set-rpath " + test::shellQuoted(paths) + " " + test::shellQuoted(module));
        EXPECT_EQ(set.status, 0) << set.out;
    }

    // The file a library's name leads to, as the refusal names it.
    fs::path fileOf(const std::string& name) const { return fs::canonical(libraries / name); }
};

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

    // `ostrelctl sessions resume` over two pending sessions, with the service
    // on `module`: each is told the installation is damaged and stays
    // pending. Answers what it printed.
    std::string resumeTwoPendingSessionsOn(const fs::path& module)
    {
        env.set("OSTREL_TEST_ENGINE_MODULE", module.string());
        const fs::path library = env.root() / "library";
        std::vector<fs::path> sessions;
        for (const char* name : {"05.03.2024-14.30-recorded-first", "05.03.2024-14.40-recorded-second"}) {
            const fs::path folder = library / name;
            fs::create_directories(folder);
            SessionMeta meta = test::pendingMeta();
            meta.id = name;
            SessionMetaFile::write(folder, meta);
            test::writeFile(folder / "source.m4a", "never read: the engines are refused first");
            sessions.push_back(folder);
        }
        const auto resumed =
            test::run(test::ostrelctlPath().string() + " sessions resume --library " + test::shellQuoted(library));
        EXPECT_EQ(resumed.status, 0);
        for (const auto& folder : sessions) {
            EXPECT_NE(resumed.out.find("reply " + folder.string() + " installation.damaged"), std::string::npos)
                << resumed.out;
            EXPECT_EQ(SessionMetaFile::read(folder).transcript.status, SessionMeta::Transcript::Status::pending);
        }
        return resumed.out;
    }

    // `OstrelService --version` on `module`.
    test::CommandRun version(const fs::path& module)
    {
        env.set("OSTREL_TEST_ENGINE_MODULE", module.string());
        return test::run(test::shellQuoted(OSTREL_SERVICE_PROGRAM) + " --version");
    }
};

// A module cut short inside what is mapped (an update cut off by a full
// disk, a killed package manager), none, no library, another library, a
// module of another build, a folder or a pipe in its place: the program's
// --version names the reason and ends with a status of its own; the service
// answers a job with the code of a damaged installation and the reason in
// its log, and then ends by itself, cleanly. Never a signal.
TEST_F(ServiceModule, ADamagedOrForeignModuleIsRefusedWithItsReasonNeverASignal)
{
    struct Case {
        std::string name;
        std::function<fs::path()> make;
        std::string reason;
    };
    std::vector<Case> cases;
    const std::uint64_t segments = endOfSegments(OSTREL_ENGINE_MODULE);
    ASSERT_GT(segments, 65536u);
    for (const std::uint64_t size : {std::uint64_t(4096), std::uint64_t(65536), segments / 2, segments - 1})
        cases.push_back({"cut at " + std::to_string(size) + " bytes", [this, size] {
                             const fs::path cut = copyOfTheModule("cut.so");
                             fs::resize_file(cut, size);
                             return cut;
                         },
                         "is cut short: its segments need " + std::to_string(segments) + " bytes, the file has "
                             + std::to_string(size)});
    cases.push_back({"missing", [this] { return modules / "none.so"; },
                     "cannot be opened: No such file or directory"});
    cases.push_back({"text", [this] {
                         test::writeFile(modules / "text.so", "#!/bin/sh\n# Not a library at all, but a script\n"
                                                              "# of a few lines in its place.\nexit 0\n");
                         return modules / "text.so";
                     },
                     "is not a library"});
    cases.push_back({"another library", [this] {
                         Dl_info info{};
                         ::dladdr(reinterpret_cast<void*>(&::getpid), &info);
                         fs::copy_file(info.dli_fname, modules / "other.so", fs::copy_options::overwrite_existing);
                         return modules / "other.so";
                     },
                     "is of another build"});
    cases.push_back({"another build", [this] {
                         const fs::path next = copyOfTheModule("next.so");
                         makeOfAnotherBuild(next);
                         return next;
                     },
                     "is of another build"});
    cases.push_back({"folder", [this] {
                         fs::create_directories(modules / "folder.so");
                         return modules / "folder.so";
                     },
                     "is a folder"});
    cases.push_back({"pipe", [this] {
                         ::mkfifo((modules / "pipe.so").c_str(), 0600);
                         return modules / "pipe.so";
                     },
                     "is not a regular file"});

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path module = c.make();
        const std::string refused = "the engines' module " + module.string() + " " + c.reason;

        env.set("OSTREL_TEST_ENGINE_MODULE", module.string());
        const auto version = test::run(test::shellQuoted(OSTREL_SERVICE_PROGRAM) + " --version");
        EXPECT_EQ(version.status, 1) << version.out;
        EXPECT_NE(version.out.find("\nengines: none ([installation.damaged] " + refused), std::string::npos)
            << version.out;

        auto service = startService(module, "service-" + std::to_string(i) + ".out");
        ASSERT_TRUE(test::answersOnceUp(socket, service->pid()));
        EXPECT_EQ(prewarmReply(), "installation.damaged");
        EXPECT_EQ(service->wait(), 0) << "the service did not end by itself, cleanly";
        EXPECT_NE(log().find("service agent: " + refused), std::string::npos) << log();
    }
}

// A cut that takes only what no loader maps (the debug sections and the
// section headers after the segments) leaves a module that loads.
TEST_F(ServiceModule, AModuleCutOnlyPastItsSegmentsLoads)
{
    const fs::path module = copyOfTheModule("stripped-short.so");
    const auto end = endOfSegments(module);
    ASSERT_LT(end, fs::file_size(module));
    fs::resize_file(module, end);
    auto service = startService(module, "service.out");
    ASSERT_TRUE(test::answersOnceUp(socket, service->pid()));
    EXPECT_EQ(prewarmReply(), "model.missing.whisper");
    service->signal(SIGTERM);
    EXPECT_EQ(service->wait(), 0);
}

// An upgrade renames the next build's module over the one the running
// service opened at its start: the service's first job maps its own, the
// file it opened. A service started after that meets a module of another
// build: it refuses it with the reason and ends, so that the next start
// pairs the new program with the new module.
TEST_F(ServiceModule, AModuleReplacedAfterTheStartIsNotTheOneTheServiceMaps)
{
    const fs::path module = copyOfTheModule("libOstrelEngineRuntime.so");
    struct stat opened {};
    ASSERT_EQ(::stat(module.c_str(), &opened), 0);
    const ino_t own = opened.st_ino;
    auto service = startService(module, "service.out");
    ASSERT_TRUE(test::answersOnceUp(socket, service->pid()));

    const fs::path next = copyOfTheModule("next.so");
    makeOfAnotherBuild(next);
    fs::rename(next, module);
    EXPECT_EQ(prewarmReply(), "model.missing.whisper");
    std::vector<ino_t> mapped;
    for (const auto& [path, inode] : mappedFiles(service->pid()))
        if (path.find("libOstrelEngineRuntime.so") != std::string::npos)
            mapped.push_back(inode);
    EXPECT_FALSE(mapped.empty());
    EXPECT_TRUE(std::all_of(mapped.begin(), mapped.end(), [&](ino_t inode) { return inode == own; }))
        << "the service mapped the file put in its module's place";
    service->signal(SIGTERM);
    EXPECT_EQ(service->wait(), 0);

    auto later = startService(module, "later.out");
    ASSERT_TRUE(test::answersOnceUp(socket, later->pid()));
    EXPECT_EQ(prewarmReply(), "installation.damaged");
    EXPECT_EQ(later->wait(), 0) << "the service did not end after refusing the module";
    EXPECT_NE(log().find("is of another build"), std::string::npos) << log();
}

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
    EXPECT_EQ(service.wait(), 0);
}

// A module file beside the program that the service's user may not read:
// the reason names that file, not the installed place it would look in
// when none were there.
TEST_F(ServiceModule, AnUnreadableModuleBesideTheProgramIsTheOneNamed)
{
    const uid_t uid = test::unusedUid();
    const test::UserTree tree(env, uid); // readable by all: the program's copy runs from there
    const fs::path bin = tree.root() / "bin";
    fs::create_directories(bin);
    fs::copy_file(OSTREL_SERVICE_PROGRAM, bin / "OstrelService");
    const fs::path module = bin / "libOstrelEngineRuntime.so";
    fs::copy_file(OSTREL_ENGINE_MODULE, module);
    ::chmod(module.c_str(), 0);
    env.set("OSTREL_TEST_ENGINE_MODULE", std::nullopt);

    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        // Root reads whatever the mode says: the program runs as a user of its own then.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
            _exit(126);
        execl((bin / "OstrelService").c_str(), "OstrelService", "--version", nullptr);
        _exit(127);
    }
    ::close(out[1]);
    std::string shown;
    char chunk[4096];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        shown.append(chunk, size_t(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << shown;
    EXPECT_NE(shown.find("the engines' module " + module.string() + " cannot be opened: Permission denied"),
              std::string::npos)
        << shown;
}

// Two sessions left pending, sent again at launch (the application's
// resumption) to a service whose module is cut short: each is answered that
// the installation is damaged, stays pending for a later launch, and no
// service dies: nothing is counted against the sessions.
TEST_F(ServiceModule, PendingSessionsMeetingADamagedModuleAreToldSoAndStayPending)
{
    const fs::path cut = copyOfTheModule("cut.so");
    fs::resize_file(cut, 300 * 1024);
    env.set("OSTREL_SERVICE_EXEC", OSTREL_SERVICE_PROGRAM); // the resumption starts the service itself
    const std::string resumed = resumeTwoPendingSessionsOn(cut);
    EXPECT_EQ(resumed.find("interrupted"), std::string::npos) << resumed;
    EXPECT_EQ(resumed.find("failed "), std::string::npos) << resumed;
    const fs::path ledger = env.root() / "home/.local/state/ostrel/service-crashes.json";
    if (fs::exists(ledger)) {
        const auto counted = nlohmann::json::parse(bytesOf(ledger), nullptr, false);
        for (const auto& entry : counted.value("sessions", nlohmann::json::array()))
            EXPECT_EQ(entry.value("crashes", 0), 0) << counted.dump();
    }
    EXPECT_NE(log().find("the engines' module is refused, stopping"), std::string::npos) << log();
}

// A library the module maps beside it (whisper.cpp's, ggml's, the CPU
// variants ggml maps to choose one) cut inside its loaded segments, in a
// build tree and in an installed copy: --version names the file and ends
// with a status of its own, and a service that was already running when the
// file was cut answers its job that the installation is damaged, names the
// file in its log and ends by itself. Never a signal.
TEST_F(ServiceModule, ADamagedLibraryBesideTheModuleIsRefusedByItsNameNeverASignal)
{
    // The variant ggml picks here: each one the machine runs is mapped to be scored.
    const EngineTree probe(env.root() / "probe", EngineTree::Layout::installed);
    const auto intact = version(probe.module);
    ASSERT_EQ(intact.status, 0) << intact.out;
    const std::string marker = "whisper CPU variant ";
    const auto at = intact.out.find(marker);
    ASSERT_NE(at, std::string::npos) << intact.out;
    const auto from = at + marker.size();
    const std::string picked = intact.out.substr(from, intact.out.find_first_of(",)\n", from) - from);
    std::vector<std::string> libraries{"libwhisper.so.1", "libggml.so.0", "libggml-base.so.0", "libggml-cpu-x64.so"};
    if (picked != "x64")
        libraries.push_back("libggml-cpu-" + picked + ".so");

    int run = 0;
    for (const auto layout : {EngineTree::Layout::buildTree, EngineTree::Layout::installed})
        for (const std::string& name : libraries) {
            const bool installed = layout == EngineTree::Layout::installed;
            SCOPED_TRACE(name + (installed ? " installed" : " in a build tree"));
            const EngineTree tree(env.root() / ("tree" + std::to_string(++run)), layout);
            const fs::path file = tree.fileOf(name);
            const std::uint64_t segments = endOfSegments(file);
            const std::uint64_t cut = segments * 2 / 3;
            const std::string refused = "the engines' library " + file.string() + " is cut short: its segments need "
                                        + std::to_string(segments) + " bytes, the file has " + std::to_string(cut);

            auto service = startService(tree.module, "service-" + std::to_string(run) + ".out");
            ASSERT_TRUE(test::answersOnceUp(socket, service->pid()));
            // Renamed into place as an update does, once the service runs.
            const fs::path next = file.string() + ".next";
            fs::copy_file(file, next);
            fs::resize_file(next, cut);
            fs::rename(next, file);
            EXPECT_EQ(prewarmReply(), "installation.damaged");
            EXPECT_EQ(service->wait(), 0) << "the service did not end by itself, cleanly";
            EXPECT_NE(log().find("service agent: " + refused), std::string::npos) << log();

            const auto shown = version(tree.module);
            EXPECT_EQ(shown.status, 1) << shown.out;
            EXPECT_NE(shown.out.find("\nengines: none ([installation.damaged] " + refused + ")"), std::string::npos)
                << shown.out;
        }
}

// A library that passes every check and still kills the service as it is
// mapped (damaged within, or cut in the instant between its check and its
// mapping; here a back end that raises SIGBUS as it loads), whichever start
// met it (a job's service, --version, which still shows what it knew): the
// start after that death refuses the same files as a damaged installation
// instead of dying again, as --version does, until the files change.
TEST_F(ServiceModule, ADeathWhileTheEnginesLoadIsNotRepeatedAtTheNextStart)
{
    struct Case {
        const char* start;
        std::function<void(const fs::path& module)> die;
    };
    const Case cases[] = {
        {"service",
         [this](const fs::path& module) {
             auto dying = startService(module, "dying.out");
             ASSERT_TRUE(test::answersOnceUp(socket, dying->pid()));
             EXPECT_NE(prewarmReply(), "model.missing.whisper");
             EXPECT_EQ(dying->wait(), -1) << "the fixture did not kill the service";
         }},
        {"--version",
         [this](const fs::path& module) {
             const auto dying = version(module);
             EXPECT_EQ(dying.status, 128 + SIGBUS) << dying.out;
             EXPECT_NE(dying.out.find("OstrelService "), std::string::npos) << dying.out;
             EXPECT_NE(dying.out.find("\ncores: "), std::string::npos) << dying.out;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        const EngineTree tree(env.root() / (std::string("tree") + c.start), EngineTree::Layout::installed);
        const fs::path faulting = tree.libraries / "libggml-cpu-zfaulting.so";
        fs::copy_file(OSTREL_FAULTING_LIBRARY, faulting);
        c.die(tree.module);

        const std::string refused = "the engines' module " + tree.module.string()
                                    + " or a library it loads ended a start of the service with SIGBUS as they "
                                      "loaded, and none of them has changed since";
        auto next = startService(tree.module, "next.out");
        ASSERT_TRUE(test::answersOnceUp(socket, next->pid()));
        EXPECT_EQ(prewarmReply(), "installation.damaged");
        EXPECT_EQ(next->wait(), 0) << "the service did not end by itself, cleanly";
        EXPECT_NE(log().find("service agent: " + refused), std::string::npos) << log();
        const auto shown = version(tree.module);
        EXPECT_EQ(shown.status, 1) << shown.out;
        EXPECT_NE(shown.out.find("\nengines: none ([installation.damaged] " + refused), std::string::npos)
            << shown.out;

        // Installed again without it: the engines load.
        fs::remove(faulting);
        auto repaired = startService(tree.module, "repaired.out");
        ASSERT_TRUE(test::answersOnceUp(socket, repaired->pid()));
        EXPECT_EQ(prewarmReply(), "model.missing.whisper");
        repaired->signal(SIGTERM);
        EXPECT_EQ(repaired->wait(), 0);
        EXPECT_EQ(version(tree.module).status, 0);
    }
}

// A library the dynamic loader finds first through LD_LIBRARY_PATH is the
// one it maps: that one is checked, and refused by its name when it is cut.
TEST_F(ServiceModule, ALibraryFoundThroughLdLibraryPathIsTheOneChecked)
{
    const EngineTree tree(env.root() / "tree", EngineTree::Layout::installed);
    const fs::path elsewhere = env.root() / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path cut = elsewhere / "libwhisper.so.1";
    fs::copy_file(tree.fileOf("libwhisper.so.1"), cut);
    const std::uint64_t segments = endOfSegments(cut);
    fs::resize_file(cut, segments * 2 / 3);

    env.set("LD_LIBRARY_PATH", elsewhere.string());
    const auto shown = version(tree.module);
    env.set("LD_LIBRARY_PATH", std::nullopt);
    EXPECT_EQ(shown.status, 1) << shown.out;
    EXPECT_NE(shown.out.find("the engines' library " + cut.string() + " is cut short: its segments need "
                             + std::to_string(segments) + " bytes"),
              std::string::npos)
        << shown.out;
}

// The application's resumption over two pending sessions meets engines that
// kill the service as they load: the service dies once, the starts that send
// the sessions again refuse the engines, and both sessions are told the
// installation is damaged and stay pending.
TEST_F(ServiceModule, PendingSessionsMeetingEnginesThatKillTheServiceAreToldOnceDamaged)
{
    const EngineTree tree(env.root() / "tree", EngineTree::Layout::installed);
    fs::copy_file(OSTREL_FAULTING_LIBRARY, tree.libraries / "libggml-cpu-zfaulting.so");
    const test::CountedStarts counted(env.root() / "counted",
                                      "exec " + test::shellQuoted(OSTREL_SERVICE_PROGRAM) + " \"$@\"");
    env.set("OSTREL_SERVICE_EXEC", counted.program().string());
    resumeTwoPendingSessionsOn(tree.module);

    // The start the resumption makes after the death refuses; each refusal
    // ends its service cleanly, so a session sent again meets a new one.
    const std::string logged = log();
    std::size_t deaths = 0;
    for (std::size_t at = 0; (at = logged.find("it crashed", at)) != std::string::npos; ++at)
        ++deaths;
    EXPECT_EQ(deaths, 1u) << logged;
    EXPECT_LE(counted.starts().size(), 3u) << logged;
}

} // namespace
