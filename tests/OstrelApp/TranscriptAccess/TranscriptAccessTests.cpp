// Copy, open and the editor registry over a temporary library, with a fake
// viewer, clipboard and editor window; the RTF flavour as a table.
#include "OstrelApp/Clipboard.hpp"
#include "OstrelApp/FileViewer.hpp"
#include "OstrelApp/SessionSummary.hpp"
#include "OstrelApp/TranscriptAccess/RtfWriter.hpp"
#include "OstrelApp/TranscriptAccess/TranscriptAccess.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using Status = SessionMeta::Transcript::Status;
using Kind = TranscriptAccess::EditorOpening::Kind;

// The braces make the RTF flavour differ from the plain text, because they must be escaped there.
const std::string transcriptText = "# Call\n\n[00:00:01] **Anna**: Hello {there}\n";

// A FileViewer that records every open and reveal request in order. Refused transcripts show up
// here as reveals of their folder.
struct ViewerLog final : FileViewer {
    std::vector<fs::path> opened;
    std::vector<fs::path> revealed;
    void open(const fs::path& file) override { opened.push_back(file); }
    void reveal(const fs::path& path) override { revealed.push_back(path); }
};

// A Clipboard that counts setText calls and keeps the last pair of flavours. sets stays 0 as long
// as every copy is refused.
struct ClipboardLog final : Clipboard {
    int sets = 0;
    std::string plain;
    std::string rtf;
    void setText(const std::string& p, const std::string& r) override
    {
        ++sets;
        plain = p;
        rtf = r;
    }
};

// Shared by every FakeWindow of a fixture. shownAt collects the cascade offsets in the order
// windows were shown, and broughtForward counts re-openings of an existing editor.
struct WindowLog {
    std::vector<int> shownAt;
    int broughtForward = 0;
};

// An EditorWindow that records only showCentred and bringForward into a WindowLog. Every other
// call does nothing.
class FakeWindow final : public EditorWindow {
public:
    explicit FakeWindow(WindowLog& log) : log_(log) { }
    void setTitle(const std::string&) override { }
    void setModified(bool) override { }
    void showCentred(int offset) override { log_.shownAt.push_back(offset); }
    void bringForward() override { ++log_.broughtForward; }
    void askUnsaved(std::function<void(UnsavedChoice)>) override { }
    void close() override { }

private:
    WindowLog& log_;
};

// Builds a complete meta with the given status. Equal arguments give equal values, so tests can
// compare a meta read back with a fresh meta(...).
SessionMeta meta(Status status, bool viewed = false)
{
    SessionMeta m;
    m.id = "ID-1";
    m.createdAt = *parseSessionDate("2026-02-01T11:30:00Z");
    m.language = "ru";
    m.source.sha256 = std::string(64, 'a');
    m.audio.format = "m4a";
    m.transcript.status = status;
    m.transcript.sttEngine = "gigaam";
    m.viewed = viewed;
    return m;
}

// A library under a temporary folder, fakes for every service, and a TranscriptAccess wired to
// them.
struct AccessFixture : ::testing::Test {
    test::TempDir dir;
    fs::path root = dir / "Library";
    ViewerLog viewer;
    ClipboardLog clipboard;
    ManualExecutor main;
    WindowLog windows;
    int windowsMade = 0;
    int refreshes = 0;
    // The Services come in this order: viewer, clipboard, main executor, library-root getter,
    // editor-window factory, a sixth entry left null, and a callback that counts row refreshes.
    TranscriptAccess access{TranscriptAccess::Services{
        viewer, clipboard, main, [this] { return root; },
        [this](TranscriptEditorWindowController&) {
            // windowsMade counts the windows the factory built. It differs from the number of
            // openTranscriptEditor calls whenever an existing editor is reused.
            ++windowsMade;
            return std::make_unique<FakeWindow>(windows);
        },
        nullptr, [this] { ++refreshes; }}};

    // Writes the transcript under the library root and, when m is set, the meta file beside it.
    // Passing std::nullopt leaves the folder without meta.
    fs::path session(const std::string& name, const std::optional<SessionMeta>& m = meta(Status::ready),
                     const std::string& transcriptName = "transcript.md.txt")
    {
        const fs::path folder = root / name;
        test::writeFile(folder / transcriptName, transcriptText);
        if (m)
            SessionMetaFile::write(folder, *m);
        return folder;
    }
};

TEST_F(AccessFixture, LegacyTranscriptServesAllThreeActions)
{
    // A session that keeps the shorter "transcript.md" name must still be found by copy, open and
    // the editor alike.
    const auto folder = session("legacy", meta(Status::ready), "transcript.md");
    EXPECT_TRUE(access.copyTranscript(folder));
    EXPECT_EQ(clipboard.plain, transcriptText);
    EXPECT_TRUE(access.openTranscript(folder));
    ASSERT_EQ(viewer.opened.size(), 1u);
    EXPECT_EQ(viewer.opened[0].filename(), "transcript.md");
    const auto opening = access.openTranscriptEditor(folder);
    EXPECT_EQ(opening.kind, Kind::opened);
    EXPECT_EQ(opening.transcript.filename(), "transcript.md");
    EXPECT_EQ(access.transcriptEditors().at(opening.key)->model().transcriptFile().filename(), "transcript.md");
    EXPECT_TRUE(viewer.revealed.empty());
}

TEST_F(AccessFixture, CopyPutsBothFlavoursOfTheSameText)
{
    const auto folder = session("s");
    ASSERT_TRUE(access.copyTranscript(folder));
    EXPECT_EQ(clipboard.sets, 1);
    EXPECT_EQ(clipboard.plain, transcriptText);
    EXPECT_EQ(clipboard.rtf, RtfWriter::fromPlainText(transcriptText));
}

TEST_F(AccessFixture, RefusedTranscriptsAreNeverReadAndOpeningRevealsTheFolder)
{
    // A transcript that is a link (to a file inside the library, even).
    const auto linked = session("linked", meta(Status::ready));
    // The transcript is replaced by a symlink to a regular file that is itself inside the library.
    // Being a link is enough to be refused.
    fs::remove(linked / "transcript.md.txt");
    test::writeFile(root / "elsewhere.txt", transcriptText);
    fs::create_symlink(root / "elsewhere.txt", linked / "transcript.md.txt");
    // A session folder outside the library root.
    const fs::path outside = dir / "Outside" / "s";
    test::writeFile(outside / "transcript.md.txt", transcriptText);
    // No transcript at all; a transcript that is not UTF-8 (copy only).
    const fs::path empty = root / "empty";
    fs::create_directories(empty);

    // For each refused folder, copy and open fail and the editor opening falls back to revealing
    // the folder.
    for (const auto& folder : {linked, outside, empty}) {
        SCOPED_TRACE(folder.string());
        // The viewer log is cleared for each folder, so the expected pair of reveals belongs to
        // this folder alone.
        viewer = {};
        EXPECT_FALSE(access.copyTranscript(folder));
        EXPECT_FALSE(access.openTranscript(folder));
        EXPECT_EQ(access.openTranscriptEditor(folder).kind, Kind::revealed);
        EXPECT_TRUE(viewer.opened.empty());
        // Two reveals per folder: one from openTranscript and one from openTranscriptEditor. The
        // failed copy reveals nothing.
        EXPECT_EQ(viewer.revealed, (std::vector<fs::path>{folder, folder}));
    }
    EXPECT_EQ(clipboard.sets, 0);
    EXPECT_EQ(windowsMade, 0);
    EXPECT_TRUE(access.transcriptEditors().empty());
}

TEST_F(AccessFixture, UnreadableOrNonUtf8TranscriptLeavesTheClipboardAlone)
{
    const auto bad = session("bad");
    test::writeFile(bad / "transcript.md.txt", std::string("caf\xe9\n"));
    EXPECT_FALSE(access.copyTranscript(bad));
    const auto locked = session("locked");
    fs::permissions(locked / "transcript.md.txt", fs::perms::none);
    // root can read a file whose permissions are none, so this check runs only when the read
    // really fails.
    if (::access((locked / "transcript.md.txt").c_str(), R_OK) != 0) { // root reads anything
        EXPECT_FALSE(access.copyTranscript(locked));
    }
    EXPECT_EQ(clipboard.sets, 0);
}

TEST_F(AccessFixture, OpeningTwiceThroughALinkMakesOneModel)
{
    const auto folder = session("s");
    // dir/alias resolves to the same session folder. The editor key must come from the resolved
    // path so that every spelling meets the one editor.
    fs::create_symlink(folder, dir / "alias");
    const auto first = access.openTranscriptEditor(folder);
    ASSERT_EQ(first.kind, Kind::opened);
    const auto model = access.transcriptEditors().at(first.key)->sharedModel();

    fs::remove(folder / SessionMetaFile::fileName); // a second opening must not read it
    // The folder is reached once through the symlink and once through a path with a "." component.
    for (const fs::path& spelling : {dir / "alias", root / "." / "s"}) {
        const auto again = access.openTranscriptEditor(spelling);
        EXPECT_EQ(again.kind, Kind::broughtForward);
        EXPECT_EQ(again.key, first.key);
    }
    EXPECT_EQ(windowsMade, 1);
    EXPECT_EQ(windows.broughtForward, 2);
    ASSERT_EQ(access.transcriptEditors().size(), 1u);
    EXPECT_EQ(access.transcriptEditors().at(first.key)->sharedModel(), model);
    EXPECT_EQ(access.editor(dir / "alias")->sharedModel(), model);
    // One refresh after draining, even though the editor was reached three times.
    EXPECT_EQ(refreshes, 0); // the viewed mark runs after the opening's post only
    main.runUntilIdle();
    EXPECT_EQ(refreshes, 1);
}

// Each editor is shown at 28 times the number of editors still open: 0, 28 and 56 for a, b and c.
TEST_F(AccessFixture, CascadeCountsTheEditorsStillOpen)
{
    std::vector<std::string> keys;
    for (const char* name : {"a", "b", "c"}) {
        const auto opening = access.openTranscriptEditor(session(name));
        keys.push_back(opening.key);
    }
    EXPECT_EQ(windows.shownAt, (std::vector<int>{0, 28, 56}));
    // Closing the window removes its editor from the registry.
    access.transcriptEditors().at(keys[1])->windowWillClose();
    EXPECT_EQ(access.transcriptEditors().count(keys[1]), 0u);
    const auto next = access.openTranscriptEditor(session("d"));
    // With a and c still open, d gets index 2 and offset 2 × 28 = 56. The index counts open
    // editors, not every opening made so far.
    EXPECT_EQ(next.cascadeIndex, 2);
    EXPECT_EQ(windows.shownAt.back(), 56);
    // The closed one opens afresh.
    EXPECT_EQ(access.openTranscriptEditor(root / "b").kind, Kind::opened);
}

TEST_F(AccessFixture, AudioFromTheFolderOrTheExternalPath)
{
    const fs::path external = dir / "Music" / "call.mp3";
    test::writeFile(external, "audio");
    fs::create_symlink(external, dir / "Music" / "link.mp3");

    // "source.m4a" the guard rejects (a link): the external path plays, links resolved.
    auto m = meta(Status::ready);
    m.source.externalPath = (dir / "Music" / "link.mp3").string();
    const auto rejected = session("rejected", m);
    // source.m4a is a symlink, which the folder guard rejects, so the meta's external path is used
    // instead.
    fs::create_symlink(external, rejected / "source.m4a");
    EXPECT_EQ(access.playableAudio(rejected, m), fs::canonical(external));
    EXPECT_EQ(access.openTranscriptEditor(rejected).audio, fs::canonical(external));
    // Without meta there is no external path to fall back on, and so no audio.
    EXPECT_EQ(access.playableAudio(rejected, std::nullopt), std::nullopt);

    // A regular "source." inside the library wins.
    const auto own = session("own", m);
    test::writeFile(own / "source.wav", "audio");
    EXPECT_EQ(access.playableAudio(own, m), fs::canonical(own / "source.wav"));

    // Neither: the editor opens without audio.
    const auto none = session("none");
    EXPECT_EQ(access.playableAudio(none, meta(Status::ready)), std::nullopt);
    const auto opening = access.openTranscriptEditor(none);
    EXPECT_EQ(opening.kind, Kind::opened);
    EXPECT_EQ(opening.audio, std::nullopt);

    // An external path that is a folder or missing is no audio.
    m.source.externalPath = (dir / "Music").string();
    // An external path that names a folder gives no audio, and neither does one whose file is
    // missing.
    EXPECT_EQ(access.playableAudio(none, m), std::nullopt);
    m.source.externalPath = (dir / "Music" / "gone.mp3").string();
    EXPECT_EQ(access.playableAudio(none, m), std::nullopt);
}

// Returns the file's inode, or 0 when stat fails. The tests treat an unchanged inode as a sign
// that the meta file was not rewritten.
ino_t inode(const fs::path& file)
{
    struct stat st { };
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Marking happens in two steps. viewed is already true when openTranscriptEditor returns, while
// the refresh waits on the main executor.
TEST_F(AccessFixture, ReadyAndUnviewedIsMarkedOnTheFirstOpeningOnly)
{
    const auto folder = session("s", meta(Status::ready));
    const auto key = access.openTranscriptEditor(folder).key;
    EXPECT_TRUE(SessionMetaFile::read(folder).viewed);
    main.runUntilIdle();
    EXPECT_EQ(refreshes, 1);

    // After closing and opening again, viewed is already true, so the meta is not rewritten (same
    // inode) and no second refresh is posted.
    access.transcriptEditors().at(key)->windowWillClose();
    const auto written = inode(folder / SessionMetaFile::fileName);
    access.openTranscriptEditor(folder);
    main.runUntilIdle();
    EXPECT_EQ(inode(folder / SessionMetaFile::fileName), written);
    EXPECT_EQ(refreshes, 1);
}

// Only ready transcripts are marked. Pending and failed ones keep viewed false and their meta file
// untouched, a folder without meta gets none created, and no refresh is posted.
TEST_F(AccessFixture, PendingFailedAndMissingMetadataAreLeftAlone)
{
    const auto pending = session("pending", meta(Status::pending));
    const auto failed = session("failed", meta(Status::failed));
    const auto bare = session("bare", std::nullopt);
    for (const auto& folder : {pending, failed}) {
        const auto before = inode(folder / SessionMetaFile::fileName);
        EXPECT_EQ(access.openTranscriptEditor(folder).kind, Kind::opened);
        EXPECT_FALSE(SessionMetaFile::read(folder).viewed);
        EXPECT_EQ(inode(folder / SessionMetaFile::fileName), before);
    }
    EXPECT_EQ(access.openTranscriptEditor(bare).kind, Kind::opened);
    EXPECT_FALSE(fs::exists(bare / SessionMetaFile::fileName));
    main.runUntilIdle();
    EXPECT_EQ(refreshes, 0);
}

TEST_F(AccessFixture, TheServicesRewriteBetweenOpeningAndMarkingSurvives)
{
    const auto folder = session("s", meta(Status::ready));
    // The meta as read at opening time. markViewed receives this copy, while the file on disk
    // changes underneath it.
    const auto atOpening = SessionSummary::readMeta(folder);

    auto rewritten = meta(Status::ready);
    rewritten.transcript.sttEngine = "whisper";
    rewritten.transcript.speakersCount = 3;
    rewritten.durationSeconds = 42;
    SessionMetaFile::write(folder, rewritten);
    // The file's newer fields must survive, with only viewed set on top of the rewritten meta, not
    // on top of the copy from the opening.
    access.markViewed(folder, atOpening);
    auto expected = rewritten;
    expected.viewed = true;
    EXPECT_EQ(SessionMetaFile::read(folder), expected);

    // A re-transcription started meanwhile: nothing is written, the rows still refresh.
    const auto again = session("t", meta(Status::ready));
    const auto opened = SessionSummary::readMeta(again);
    SessionMetaFile::write(again, meta(Status::pending));
    // The file now says pending, so nothing is written. A refresh is still posted, which makes two
    // refreshes in this test after draining.
    access.markViewed(again, opened);
    EXPECT_EQ(SessionMetaFile::read(again), meta(Status::pending));
    main.runUntilIdle();
    EXPECT_EQ(refreshes, 2);
}

TEST_F(AccessFixture, AMarkThatCannotBeStoredIsLoggedAndTheRowsStillRefresh)
{
    const auto folder = session("s", meta(Status::ready));
    const auto opened = SessionSummary::readMeta(folder);
    // A folder in meta.json's place: the locked update fails, even for root.
    fs::remove(folder / "meta.json");
    // With a folder where meta.json should be, the locked update fails whatever the permissions.
    // The failure is logged with the folder path, the folder is left in place, and the refresh
    // still follows.
    fs::create_directory(folder / "meta.json");
    test::LogCapture log;
    access.markViewed(folder, opened);
    EXPECT_TRUE(log.contains("library: cannot mark " + folder.string() + " viewed: "));
    EXPECT_TRUE(fs::is_directory(folder / "meta.json"));
    main.runUntilIdle();
    EXPECT_EQ(refreshes, 1);
}

TEST_F(AccessFixture, SubtitleInTwoZonesAndNoneForAnUnknownEngine)
{
    const auto folder = session("s");
    // The subtitle pairs the engine's display name with the creation time in the given zone. The
    // stored 11:30 UTC shows as 14:30 at UTC+3 and as 06:30 at UTC−5.
    EXPECT_EQ(TranscriptAccess::subtitle(folder, "Europe/Moscow"), "GigaAM v3 - 01.02.2026 14:30");
    EXPECT_EQ(TranscriptAccess::subtitle(folder, "America/New_York"), "GigaAM v3 - 01.02.2026 06:30");

    auto whisper = meta(Status::ready);
    whisper.transcript.sttEngine = "whisper";
    SessionMetaFile::write(folder, whisper); // read afresh each call
    EXPECT_EQ(TranscriptAccess::subtitle(folder, "UTC"), "Whisper Tarvik Turbo v3 - 01.02.2026 11:30");

    auto unknown = meta(Status::ready);
    unknown.transcript.sttEngine = "parakeet";
    // An engine id outside the known set gives no subtitle, and so do a missing engine, a missing
    // meta file and unparsable meta.
    EXPECT_EQ(TranscriptAccess::subtitle(session("u", unknown), "UTC"), std::nullopt);
    auto noEngine = meta(Status::pending);
    noEngine.transcript.sttEngine.reset();
    EXPECT_EQ(TranscriptAccess::subtitle(session("n", noEngine), "UTC"), std::nullopt);
    EXPECT_EQ(TranscriptAccess::subtitle(session("bare", std::nullopt), "UTC"), std::nullopt);
    const auto broken = session("broken", std::nullopt);
    test::writeFile(broken / "meta.json", "{not json");
    EXPECT_EQ(TranscriptAccess::subtitle(broken, "UTC"), std::nullopt);
}

// One row of the RTF table. name labels the test, text is the UTF-8 input, and body is what must
// sit between the fixed header and the closing brace.
struct RtfCase {
    const char* name;
    std::string text;
    std::string body;
};

class RtfTable : public ::testing::TestWithParam<RtfCase> { };

TEST_P(RtfTable, Body)
{
    // Every output starts with this header (RTF 1, ANSI, default font 0, one Swiss-family font
    // named Sans) and ends with "}".
    const std::string prefix = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Sans;}}\\f0 ";
    EXPECT_EQ(RtfWriter::fromPlainText(GetParam().text), prefix + GetParam().body + "}");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtfTable,
    ::testing::Values(RtfCase{"empty", "", ""}, RtfCase{"ascii", "Hello, world!", "Hello, world!"},
                      RtfCase{"cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8", "\\u1055?\\u1088?\\u1080?"},
                      // U+1F600: D83D DE00, both above 0x7FFF so negative.
                      RtfCase{"emoji", "a\xF0\x9F\x98\x80z", "a\\u-10179?\\u-8704?z"},
                      RtfCase{"braces", "{x}", "\\{x\\}"}, RtfCase{"backslash", "a\\b\\\\", "a\\\\b\\\\\\\\"},
                      RtfCase{"crlf", "one\r\ntwo\nthree\rfour", "one\\par two\\par three\\par four"},
                      RtfCase{"blankLines", "a\n\nb", "a\\par \\par b"},
                      RtfCase{"tab", "a\tb", "a\\tab b"},
                      RtfCase{"latin1AndControl", "\xC3\xA9\x01", "\\u233?\\u1?"},
                      RtfCase{"invalidUtf8", "a\xFF", "a\\u-3?"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace ostrel
