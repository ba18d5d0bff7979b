// ostrelctl drop-filter / import against the scripted stub service.
#include "Support/OstrelctlRun.hpp"
#include "Support/Patience.hpp"
#include "Support/SessionFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

Lines linesOf(const std::string& text)
{
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class ImportCommand : public ::testing::Test {
protected:
    ImportCommand()
    {
        test::useStubService(env);
        // A file with no audio: the duration is unknown, so no progress.
        test::writeFile(audio, "not really audio");
    }
    ~ImportCommand() override { test::stopStubService(env); }
    test::OstrelctlRun run(const std::string& extra = {})
    {
        return test::runOstrelctl("import '" + audio.string() + "' --library '" + library.string() + "'" + extra);
    }
    std::vector<fs::path> folders() const
    {
        std::vector<fs::path> out;
        if (fs::exists(library))
            for (const auto& e : fs::directory_iterator(library))
                out.push_back(e.path());
        return out;
    }

    test::TempEnvironment env;
    fs::path library = env.root() / "library";
    fs::path audio = env.root() / "call.wav";
};

TEST(DropFilterCommand, PrintsTheAcceptedPathsInOrder)
{
    const auto result = test::runOstrelctl("drop-filter /a/b.MP3 /x.txt noext /a/b.MP3 c.webm");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(linesOf(result.out), (Lines{"/a/b.MP3", "/a/b.MP3", "c.webm"}));
}

TEST_F(ImportCommand, WithoutConsentOnboardsAndImportsNothing)
{
    const auto result = run();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(linesOf(result.out), Lines{"onboarding welcome"});
    EXPECT_TRUE(folders().empty());
}

TEST_F(ImportCommand, ImportsThenAsksAboutTheDuplicate)
{
    ASSERT_EQ(test::runOstrelctl("eula accept").status, 0);
    test::writeFile(env.root() / "script.json", R"({"transcribeStreaming": {"reply": null}})");
    const auto first = run();
    EXPECT_EQ(first.status, 0) << first.err;
    ASSERT_EQ(folders().size(), 1u);
    const std::string folder = folders().front().string();
    EXPECT_EQ(linesOf(first.out), (Lines{"started " + folder, "finished " + folder + " ok"}));

    const auto again = run(" --duplicate open");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(linesOf(again.out), (Lines{"alert alert.duplicate.title", "reveal " + folder}));
    EXPECT_EQ(folders().size(), 1u);
}

TEST_F(ImportCommand, AFailedTranscriptionExitsOneWithItsCode)
{
    ASSERT_EQ(test::runOstrelctl("eula accept").status, 0);
    test::writeFile(env.root() / "script.json", R"({"transcribeStreaming": {"reply": "engine.unsupported"}})");
    const auto result = run();
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(folders().size(), 1u);
    EXPECT_EQ(linesOf(result.out).back(), "finished " + folders().front().string() + " error engine.unsupported");
}

// A job that ends without a transcript, though not as a failure: the run
// says what became of the file and exits 1. The service ends with the job in
// hand (the session stays pending for the next launch), or another command
// cancels it.
TEST_F(ImportCommand, AFileLeftWithoutItsTranscriptIsToldAndExitsOne)
{
    ASSERT_EQ(test::runOstrelctl("eula accept").status, 0);
    struct Row {
        const char* name;
        std::function<void()> end;
        std::string told;
    };
    const Row rows[] = {
        {"service ended", [this] { test::stopStubService(env); },
         " interrupted: the service ended, the session stays pending"},
        {"cancelled", [] { EXPECT_EQ(test::runOstrelctl("cancel").status, 0); }, " cancelled"},
    };
    const fs::path jobLog = env.root() / "stub-jobs.log";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(library);
        fs::remove(jobLog);
        test::writeFile(env.root() / "script.json", R"({"transcribeStreaming": {"reply": null, "delayMs": 60000}})");
        // Ended once the job runs in the stub, however long the start took.
        std::thread ender([&] {
            const auto deadline = std::chrono::steady_clock::now() + test::patience();
            const auto started = [&] {
                std::ifstream in(jobLog);
                return std::string(std::istreambuf_iterator<char>(in), {}).find("transcribeStreaming")
                       != std::string::npos;
            };
            while (!started() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            row.end();
        });
        const auto result = run();
        ender.join();
        EXPECT_EQ(result.status, 1) << result.out;
        ASSERT_EQ(folders().size(), 1u);
        const std::string folder = folders().front().string();
        EXPECT_EQ(linesOf(result.out), (Lines{"started " + folder, "finished " + folder + row.told}));
    }
}

// Names as the system gives them, not UTF-8 (cp1251, a lone 0xFF), as a path
// and as a file URI, run from a folder that is gone: each name that can be
// read imports its own file; the relative one, with no current folder to
// read it against, is passed over, told, and the run exits 1.
TEST_F(ImportCommand, NamesThatAreNotUtf8AreTakenAsTheApplicationTakesThem)
{
    ASSERT_EQ(test::runOstrelctl("eula accept").status, 0);
    test::writeFile(env.root() / "script.json", R"({"transcribeStreaming": {"reply": null}})");
    const fs::path cp1251 = env.root() / "\xC7\xE2\xEE\xED\xEE\xEA.wav";
    const fs::path uriNamed = env.root() / "raw \xFF.wav";
    test::writeFile(cp1251, "cp1251 bytes");
    test::writeFile(uriNamed, "lone 0xFF");
    const auto result = [&] {
        struct InGoneFolder {
            fs::path before = fs::current_path();
            explicit InGoneFolder(const fs::path& gone)
            {
                fs::create_directories(gone);
                fs::current_path(gone);
                fs::remove(gone);
            }
            ~InGoneFolder() { fs::current_path(before); }
        } here(env.root() / "gone");
        return test::runOstrelctl("import '" + cp1251.string() + "' 'file://" + uriNamed.string()
                                  + "' 'call\xFF.wav' --library '" + library.string() + "'");
    }();

    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(linesOf(result.err), Lines{"skipped call\xFF.wav: names no file on this machine"});
    std::multiset<std::string> imported;
    for (const auto& folder : folders()) {
        imported.insert(test::readFile(folder / "source.wav"));
        EXPECT_NE(result.out.find("finished " + folder.string() + " ok\n"), std::string::npos) << result.out;
    }
    EXPECT_EQ(imported, (std::multiset<std::string>{"cp1251 bytes", "lone 0xFF"})) << result.out;
}

// Names that lead to no file to read, even named as audio: each is told on
// stderr with why, the run exits 1 as a failed import does, and the file
// beside them is imported all the same.
TEST_F(ImportCommand, WhatItCannotImportItSaysWhyAndExitsOne)
{
    ASSERT_EQ(test::runOstrelctl("eula accept").status, 0);
    test::writeFile(env.root() / "script.json", R"({"transcribeStreaming": {"reply": null}})");
    const fs::path folder = env.root() / "folder.wav";
    fs::create_directories(folder);
    const fs::path fifo = env.root() / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path gone = env.root() / "gone.wav";
    const auto result = test::runOstrelctl("import '" + folder.string() + "' '" + fifo.string() + "' '" + audio.string()
                                           + "' '" + gone.string() + "' --library '" + library.string() + "'");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(linesOf(result.err), (Lines{"skipped " + folder.string() + ": a folder, not a file",
                                          "skipped " + fifo.string() + ": a FIFO, not a regular file",
                                          "skipped " + gone.string() + ": No such file or directory"}));
    ASSERT_EQ(folders().size(), 1u);
    const std::string imported = folders().front().string();
    EXPECT_EQ(linesOf(result.out), (Lines{"started " + imported, "finished " + imported + " ok"}));
}

// --library L/../lib, with L a link to a folder elsewhere, names the lib
// beside the folder L leads to, as the kernel opens it; a lib beside the
// link itself is left alone.
TEST_F(ImportCommand, TheLibraryIsTheFolderTheKernelOpens)
{
    ASSERT_EQ(test::runOstrelctl("eula accept").status, 0);
    test::writeFile(env.root() / "script.json", R"({"transcribeStreaming": {"reply": null}})");
    const fs::path here = fs::canonical(env.root());
    fs::create_directories(here / "far" / "deep");
    fs::create_directory_symlink(here / "far" / "deep", here / "L");
    library = here / "L" / ".." / "lib";
    const auto result = run();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(fs::exists(here / "lib")) << "the session went beside the link";
    library = here / "far" / "lib";
    ASSERT_EQ(folders().size(), 1u) << result.out;
    const std::string folder = folders().front().string();
    EXPECT_EQ(linesOf(result.out), (Lines{"started " + folder, "finished " + folder + " ok"}));
}

} // namespace
