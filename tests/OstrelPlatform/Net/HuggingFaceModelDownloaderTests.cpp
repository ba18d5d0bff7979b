/*
 * Runs the model downloader against a local HTTP server that serves a listing and files by path
 * and records every request, so the tests can check what was fetched, in what order, and what ends
 * up in the pack folder. A download first fetches the recursive tree listing and checks every path
 * and the size and entry caps before creating anything, then fetches the files one by one. A
 * failure must leave neither a partial file nor any dot-named entry in the pack. Errors are
 * compared as OstrelDownloadError values by kind and subject, and transport errors also by network
 * cause. Later tests cover base address rules, environment defaults and the mapping of listing
 * paths to local ones.
 */
#include "OstrelPlatform/Net/HuggingFaceModelDownloader.hpp"
#include "Support/LoopbackPort.hpp"
#include "Support/ModelFileFixtures.hpp"
#include "Support/TempEnvironment.hpp"
#include "HubServer.hpp"

#include <gtest/gtest.h>

using namespace ostrel;
namespace fs = std::filesystem;
using Json = nlohmann::json;
using Downloader = HuggingFaceModelDownloader;

namespace {

const std::string repo = "vendrix/speech-ru-pack";

// Builds a listing entry; when no size is given the key is left out, which the downloader treats
// as an unknown size.
Json fileEntry(const std::string& path, std::optional<int64_t> size)
{
    Json e{{"type", "file"}, {"path", path}, {"oid", "ignored"}};
    if (size)
        e["size"] = *size;
    return e;
}

// Records every reported fraction; none may exceed 1 or go back.
struct ProgressLog {
    std::vector<double> values;
    // The callback captures this, so the log must outlive the download that calls it.
    Downloader::Progress callback()
    {
        return [this](double v) { values.push_back(v); };
    }
    void expectSane() const
    {
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_GE(values[i], 0.0);
            EXPECT_LE(values[i], 1.0);
            if (i > 0) {
                EXPECT_GE(values[i], values[i - 1]) << "at " << i;
            }
        }
    }
};

// Collects dot-named entries anywhere under dir. A missing dir counts as clean, because several
// failures leave no pack folder at all.
std::vector<std::string> hiddenEntries(const fs::path& dir)
{
    std::vector<std::string> out;
    if (!fs::exists(dir))
        return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().starts_with("."))
            out.push_back(e.path().string());
    return out;
}

// Runs f and returns the OstrelDownloadError it throws. If nothing is thrown, the test fails, and
// a cancelled error is returned only so the comparison that follows has a value; other exception
// types propagate.
template <typename F>
OstrelDownloadError errorOf(F&& f)
{
    try {
        f();
    } catch (const OstrelDownloadError& e) {
        return e;
    }
    ADD_FAILURE() << "no OstrelDownloadError";
    return OstrelDownloadError::cancelled();
}

// Each test gets a fresh temporary root and server. The downloader's models root is tmp/models and
// its base is the server, so pack is where downloadModel writes.
class DownloaderTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    test::HubServer hub;
    fs::path pack = tmp / "models/speech-ru-pack";
    // Declared after tmp and hub, and members are built in declaration order, so both already
    // exist when the downloader is built from them.
    Downloader downloader{tmp / "models", hub.base()};
};

TEST_F(DownloaderTest, NestedPathsLandInThePackAndProgressEndsAtOne)
{
    // The folder entry is ignored. The third path starts with the pack's own folder name and must
    // land at the pack root, not in a nested copy.
    hub.listing(repo, Json::array({Json{{"type", "directory"}, {"path", "sub"}}, fileEntry("a.json", 10),
                                   fileEntry("sub/deep/b.bin", 30), fileEntry("speech-ru-pack/c.txt", 60)}));
    hub.file(repo, "a.json", {std::string(10, 'a')});
    hub.file(repo, "sub/deep/b.bin", {std::string(30, 'b')});
    hub.file(repo, "speech-ru-pack/c.txt", {std::string(60, 'c')});
    ProgressLog progress;
    // No stop token or marker list is passed, so every file is fetched in listing order.
    downloader.downloadModel(repo, pack, progress.callback());

    EXPECT_EQ(test::readFile(pack / "a.json"), std::string(10, 'a'));
    EXPECT_EQ(test::readFile(pack / "sub/deep/b.bin"), std::string(30, 'b'));
    EXPECT_EQ(test::readFile(pack / "c.txt"), std::string(60, 'c')) << "the pack's own name is not doubled";
    EXPECT_FALSE(fs::exists(pack / "speech-ru-pack"));
    EXPECT_TRUE(hiddenEntries(pack).empty());
    progress.expectSane();
    ASSERT_FALSE(progress.values.empty());
    // The sizes are 10 + 30 + 60 = 100, so the last report is 100/100 = 1.
    EXPECT_EQ(progress.values.back(), 1.0);
    // The listing is the first request, and it asks for recursive=1 so that nested files are
    // included.
    EXPECT_EQ(hub.requests().front(), "/api/models/" + repo + "/tree/main?recursive=1");
}

// Markers (a file, or a folder's files, named with or without the pack's own
// folder) come after every other file; each group keeps the listing's order.
TEST_F(DownloaderTest, FilesNamedLastComeAfterAllOthers)
{
    // Markers match a whole path or a folder prefix, with or without the pack's name in front:
    // tokens.json.bak does not match tokens.json, while speech-ru-pack/last.json matches
    // last.json.
    const std::vector<std::string> listed = {"tokens.json", "a.bin", "Enc.pkg/Manifest.json", "Enc.pkg/weights.bin",
                                             "speech-ru-pack/b.bin", "speech-ru-pack/last.json", "tokens.json.bak"};
    Json listing = Json::array();
    for (const auto& path : listed) {
        listing.push_back(fileEntry(path, 1));
        hub.file(repo, path, {"x"});
    }
    hub.listing(repo, listing);
    downloader.downloadModel(repo, pack, {}, {}, {"tokens.json", "Enc.pkg", "last.json"});
    std::vector<std::string> order;
    // 14 is the length of "/resolve/main/", so what remains is the listing path of each file
    // request.
    for (const auto& r : hub.requests())
        if (r.find("/resolve/main/") != std::string::npos)
            order.push_back(r.substr(r.find("/resolve/main/") + 14));
    EXPECT_EQ(order, (std::vector<std::string>{"a.bin", "speech-ru-pack/b.bin", "tokens.json.bak", "tokens.json",
                                               "Enc.pkg/Manifest.json", "Enc.pkg/weights.bin", "speech-ru-pack/last.json"}));
}

TEST_F(DownloaderTest, WithoutSizesTotalIsOneAndEveryReportIsZero)
{
    // A missing size and a null size both count as unknown. With no known size the total is one,
    // so every report is 0.
    hub.listing(repo, Json::array({fileEntry("a", std::nullopt), Json{{"type", "file"}, {"path", "b"}, {"size", nullptr}}}));
    hub.file(repo, "a", {"AAAA"});
    hub.file(repo, "b", {"BB"});
    ProgressLog progress;
    downloader.downloadModel(repo, pack, progress.callback());
    EXPECT_EQ(test::readFile(pack / "a"), "AAAA");
    EXPECT_EQ(test::readFile(pack / "b"), "BB");
    ASSERT_FALSE(progress.values.empty());
    for (double v : progress.values)
        EXPECT_EQ(v, 0.0);
}

TEST_F(DownloaderTest, ExistingFileIsSkippedUnchecked)
{
    hub.listing(repo, Json::array({fileEntry("kept.bin", 100), fileEntry("new.bin", 100)}));
    hub.file(repo, "new.bin", {std::string(100, 'n')});
    // kept.bin counts as done at its listed 100 bytes without being fetched or checked, so the
    // first report is 100 of 200 = 0.5.
    test::writeFile(pack / "kept.bin", ""); // empty and wrong, still counts as done
    ProgressLog progress;
    downloader.downloadModel(repo, pack, progress.callback());
    EXPECT_EQ(test::readFile(pack / "kept.bin"), "");
    for (const auto& r : hub.requests())
        EXPECT_EQ(r.find("kept.bin"), std::string::npos) << r;
    ASSERT_GE(progress.values.size(), 2u);
    EXPECT_EQ(progress.values[0], 0.5) << "the skipped file reports 1.0 for itself";
    progress.expectSane();
}

TEST_F(DownloaderTest, NotFoundOnTheThirdOfFiveStopsThere)
{
    Json listing = Json::array();
    for (int i = 1; i <= 5; ++i) {
        listing.push_back(fileEntry("f" + std::to_string(i), 4));
        if (i != 3)
            hub.file(repo, "f" + std::to_string(i), {"data"});
    }
    hub.listing(repo, listing);
    const auto error = errorOf([&] { downloader.downloadModel(repo, pack); });
    // The 404 names the missing file as its subject; f1 and f2 stay installed, and no later file
    // is requested.
    EXPECT_EQ(error, OstrelDownloadError::httpStatus(404, "f3"));
    EXPECT_TRUE(fs::exists(pack / "f1"));
    EXPECT_TRUE(fs::exists(pack / "f2"));
    EXPECT_FALSE(fs::exists(pack / "f3"));
    const auto requests = hub.requests();
    for (const auto& r : requests) {
        EXPECT_EQ(r.find("f4"), std::string::npos);
        EXPECT_EQ(r.find("f5"), std::string::npos);
    }
    // Four requests: the listing, then f1, f2 and f3.
    EXPECT_EQ(requests.size(), 4u);
    EXPECT_TRUE(hiddenEntries(pack).empty()) << "temporary files are removed";
}

TEST_F(DownloaderTest, TransferOfAnotherSizeThanListedIsNotInstalled)
{
    // "eight by" is 8 bytes against a listed 5, and "too short" is 9 bytes against a listed 20.
    const std::pair<int64_t, std::string> table[] = {{5, "eight by"}, {20, "too short"}};
    for (const auto& [listed, body] : table) {
        fs::remove_all(pack);
        hub.listing(repo, Json::array({fileEntry("model.bin", listed)}));
        hub.file(repo, "model.bin", {body});
        ProgressLog progress;
        const auto error = errorOf([&] { downloader.downloadModel(repo, pack, progress.callback()); });
        // Longer than listed stops at the listed size; shorter is a mismatch.
        EXPECT_EQ(error, int64_t(body.size()) > listed
                             ? OstrelDownloadError::tooLarge("model.bin", listed)
                             : OstrelDownloadError::sizeMismatch("model.bin", listed, int64_t(body.size())));
        // Neither case installs the file, and neither leaves a hidden temporary entry.
        EXPECT_FALSE(fs::exists(pack / "model.bin"));
        EXPECT_TRUE(hiddenEntries(pack).empty());
        progress.expectSane();
    }
}

// A hostile mirror cannot fill the disk: a file stops at its listed size, an
// unlisted one at the file cap, and all of them at the pack's cap.
TEST_F(DownloaderTest, TransfersStopAtTheirCaps)
{
    // The expected errors below show the caps as 10,000 entries, 1000 bytes for an unlisted file
    // and 1500 bytes for the whole pack.
    Downloader capped{tmp / "models", hub.base(), DownloadLimits{10000, 1000, 1500}};
    const std::string huge(8 << 20, 'h');
    struct Case {
        const char* name;
        Json listing;
        OstrelDownloadError expected;
    };
    // In the third case, b.bin's 900 listed bytes leave 1500 − 900 = 600 for the unlisted a.bin,
    // so its cap is 600.
    const Case cases[] = {
        {"past its listed size", Json::array({fileEntry("a.bin", 10)}), OstrelDownloadError::tooLarge("a.bin", 10)},
        {"unlisted, past the file cap", Json::array({fileEntry("a.bin", std::nullopt)}),
         OstrelDownloadError::tooLarge("a.bin", 1000)},
        {"unlisted, past what the pack has left", Json::array({fileEntry("b.bin", 900), fileEntry("a.bin", std::nullopt)}),
         OstrelDownloadError::tooLarge("a.bin", 600)},
    };
    hub.file(repo, "a.bin", {huge});
    hub.file(repo, "b.bin", {std::string(900, 'b')});
    for (const auto& c : cases) {
        fs::remove_all(pack);
        hub.listing(repo, c.listing);
        EXPECT_EQ(errorOf([&] { capped.downloadModel(repo, pack); }), c.expected) << c.name;
        EXPECT_FALSE(fs::exists(pack / "a.bin")) << c.name;
        EXPECT_TRUE(hiddenEntries(pack).empty()) << c.name;
    }
    // Listed sizes past the pack's cap: refused before anything is written.
    fs::remove_all(pack);
    // 900 + 900 = 1800 listed bytes exceed the 1500 cap, so the error names the repo and the pack
    // folder is never made.
    hub.listing(repo, Json::array({fileEntry("b.bin", 900), fileEntry("c.bin", 900)}));
    EXPECT_EQ(errorOf([&] { capped.downloadModel(repo, pack); }), OstrelDownloadError::tooLarge(repo, 1500));
    EXPECT_FALSE(fs::exists(pack));
}

TEST_F(DownloaderTest, AListingPastTheEntryCapIsRefusedBeforeWritingAnything)
{
    Downloader capped{tmp / "models", hub.base(), DownloadLimits{10, 1000, 1500}};
    Json entries = Json::array();
    for (int i = 0; i < 10; ++i)
        entries.push_back(fileEntry("f" + std::to_string(i), 1));
    hub.listing(repo, entries);
    // Ten entries meet the cap of 10 exactly and are accepted; the eleventh entry added next is a
    // folder, and it still counts toward the cap.
    EXPECT_EQ(capped.listRepoFilesWithSizes(repo).size(), 10u);
    entries.push_back(Json{{"type", "directory"}, {"path", "d"}});
    hub.listing(repo, entries);
    EXPECT_EQ(errorOf([&] { capped.downloadModel(repo, pack); }).kind(), OstrelDownloadError::Case::invalidListing);
    EXPECT_FALSE(fs::exists(pack));
    // Eleven empty arrays make a listing the raw parser must also refuse under a cap of 10.
    std::string many = "[";
    for (int i = 0; i < 11; ++i)
        many += std::string(i ? "," : "") + "[]";
    EXPECT_EQ(errorOf([&] { Downloader::parseTreeFilesWithSizes(many + "]", 10); }).kind(),
              OstrelDownloadError::Case::invalidListing);
}

TEST_F(DownloaderTest, ListingThatEscapesThePackIsRefusedBeforeWritingAnything)
{
    // Parent steps, absolute paths, doubled or dot segments, a trailing slash, backslashes, an
    // embedded NUL, an empty path, and a parent step hidden behind the pack's own name are all
    // refused.
    const std::string unsafe[] = {"../evil", "sub/../../evil", "/etc/evil", "a//b", "./a", "a/./b", "a/", "a\\..\\b",
                                  std::string("a\0b", 3), "", "speech-ru-pack/../../evil", ".."};
    for (const auto& path : unsafe) {
        fs::remove_all(tmp / "models");
        // fine.txt comes first, so refusing without fetching it shows that the whole listing is
        // checked before any file transfer; the error's subject is the refused path.
        hub.listing(repo, Json::array({fileEntry("fine.txt", 1), fileEntry(path, 1)}));
        hub.file(repo, "fine.txt", {"x"});
        const auto error = errorOf([&] { downloader.downloadModel(repo, pack); });
        EXPECT_EQ(error.kind(), OstrelDownloadError::Case::unsafePath) << path;
        EXPECT_EQ(error.subject(), path);
        EXPECT_FALSE(fs::exists(tmp / "models")) << path;
        EXPECT_FALSE(fs::exists(tmp / "evil")) << path;
    }
    for (const auto& r : hub.requests())
        EXPECT_NE(r.find("/tree/main"), std::string::npos) << "only listings were fetched: " << r;
}

TEST_F(DownloaderTest, SymlinkInsideThePackIsNotFollowed)
{
    fs::create_directories(pack);
    fs::create_directories(tmp / "outside");
    // sub is a symlink inside the pack that points outside it; writing through it must fail as an
    // unsafe path and leave the outside folder empty.
    fs::create_directory_symlink(tmp / "outside", pack / "sub");
    hub.listing(repo, Json::array({fileEntry("sub/x.bin", 1)}));
    hub.file(repo, "sub/x.bin", {"x"});
    const auto error = errorOf([&] { downloader.downloadModel(repo, pack); });
    EXPECT_EQ(error, OstrelDownloadError::unsafePath("sub/x.bin"));
    EXPECT_TRUE(fs::is_empty(tmp / "outside"));
}

TEST_F(DownloaderTest, EachPathSegmentIsEncodedOnItsOwn)
{
    const std::string name = "dir with space/weird?name #1%.txt";
    hub.listing(repo, Json::array({fileEntry(name, 5)}));
    hub.file(repo, name, {"right"});
    // A route at the path cut at the "?" catches a request that sends the rest of the name as a
    // query, which would install "wrong".
    hub.file(repo, "dir with space/weird", {"wrong"});
    downloader.downloadModel(repo, pack);
    EXPECT_EQ(test::readFile(pack / name), "right");
    // Space, "?", "#" and "%" are percent-encoded within each segment, while the "/" between
    // segments is kept.
    EXPECT_EQ(downloader.cdnURL(repo, name),
              hub.base() + "/vendrix/speech-ru-pack/resolve/main/dir%20with%20space/weird%3Fname%20%231%25.txt");
}

TEST_F(DownloaderTest, OnlyFolderEntriesDownloadNothing)
{
    hub.listing(repo, Json::array({Json{{"type", "directory"}, {"path", "sub"}}}));
    ProgressLog progress;
    downloader.downloadModel(repo, pack, progress.callback());
    // With no file entries, no pack folder is created and no progress is reported.
    EXPECT_FALSE(fs::exists(pack));
    EXPECT_TRUE(progress.values.empty());
}

TEST_F(DownloaderTest, ListingFailures)
{
    const std::string other = "vendrix/other";
    // The listing route answers 500, and the missing repo gets the server's 404; both errors carry
    // the repo as subject.
    hub.listing(repo, Json::array(), 500);
    EXPECT_EQ(errorOf([&] { downloader.listRepoFilesWithSizes(repo); }), OstrelDownloadError::httpStatus(500, repo));
    EXPECT_EQ(errorOf([&] { downloader.listRepoFilesWithSizes("vendrix/missing"); }),
              OstrelDownloadError::httpStatus(404, "vendrix/missing"));
    // Each body is either not JSON or JSON of the wrong shape: an object, an entry without a path
    // or a type, a size given as a string, and a fractional size.
    const std::string bodies[] = {"{}", "not json", R"([{"type":"file"}])", R"([{"path":"a"}])",
                                  R"([{"type":"file","path":"a","size":"12"}])", R"([{"type":"file","path":"a","size":1.5}])"};
    for (const auto& body : bodies) {
        hub.rawListing(other, body);
        EXPECT_EQ(errorOf([&] { downloader.listRepoFilesWithSizes(other); }).kind(), OstrelDownloadError::Case::invalidListing)
            << body;
    }
    // A repo name with a parent step is refused as an invalid URL before any request is made.
    EXPECT_EQ(errorOf([&] { downloader.listRepoFilesWithSizes("../x"); }), OstrelDownloadError::invalidURL("../x"));
}

TEST_F(DownloaderTest, WithoutContentLengthOnlyTheAfterFileValueIsReported)
{
    hub.listing(repo, Json::array({fileEntry("a", 3), fileEntry("b", 1)}));
    hub.file(repo, "a", {"abc", 200, /*chunked=*/true});
    hub.file(repo, "b", {"d", 200, /*chunked=*/true});
    ProgressLog progress;
    downloader.downloadModel(repo, pack, progress.callback());
    // Without Content-Length, no fraction is reported during a transfer, only each file's end: 3
    // of 4 bytes = 0.75, then 1.
    EXPECT_EQ(progress.values, (std::vector<double>{0.75, 1.0}));
    EXPECT_EQ(test::readFile(pack / "a"), "abc");
}

// A file counts only once it is known whole: by its listed size, by the
// transfer's own end (a length, a chunked end) or, with neither, by the
// file's own structure. Anything else is told as cut short and nothing of it
// is kept; a cut the transfer itself sees is a broken connection.
TEST_F(DownloaderTest, AFileIsInstalledOnlyOnceItIsKnownWhole)
{
    using Framing = test::HubServer::Framing;
    using Kind = OstrelDownloadError::Case;
    const std::string& ggml = test::smallWhisperModel();
    const std::string& torchScript = test::smallTorchScriptModule();
    const std::string json = R"({"model": {"vocab": {"a": 0, "b": 1}}, "added_tokens": [{"id": 0}]})";
    const std::string text = "слово\nмир\n";
    const auto half = [](const std::string& body) { return body.size() / 2; };
    struct Case {
        std::string what;
        std::string path;
        std::string body;
        bool listed;
        Framing framing;
        std::optional<size_t> cutAfter;
        std::optional<Kind> error; // nothing: installed whole
    };
    // A close-delimited body has no end of its own, so completeness must come from the file's
    // format: a whisper model, a TorchScript module and a JSON document can be judged whole, but
    // plain text cannot. With a length or chunks, a cut is seen by the transfer itself and
    // reported as a transport error.
    const Case cases[] = {
        {"a whisper model ending with its connection", "ggml-model.bin", ggml, false, Framing::closeDelimited, {}, {}},
        {"a whisper model cut in half", "ggml-model.bin", ggml, false, Framing::closeDelimited, half(ggml), Kind::cutShort},
        {"a whisper model one byte short", "ggml-model.bin", ggml, false, Framing::closeDelimited, ggml.size() - 1,
         Kind::cutShort},
        {"a whisper model cut in its header", "ggml-model.bin", ggml, false, Framing::closeDelimited, 30, Kind::cutShort},
        {"a TorchScript module ending with its connection", "Enc.mlpackage/model.pt", torchScript, false,
         Framing::closeDelimited, {}, {}},
        {"a TorchScript module cut in half", "Enc.mlpackage/model.pt", torchScript, false, Framing::closeDelimited,
         half(torchScript), Kind::cutShort},
        {"a TorchScript module one byte short", "Enc.mlpackage/model.pt", torchScript, false, Framing::closeDelimited,
         torchScript.size() - 1, Kind::cutShort},
        {"a JSON document ending with its connection", "tokenizer.json", json, false, Framing::closeDelimited, {}, {}},
        {"a JSON document cut in half", "tokenizer.json", json, false, Framing::closeDelimited, half(json), Kind::cutShort},
        {"a text file ending with its connection: nothing shows it whole", "vocab.txt", text, false,
         Framing::closeDelimited, {}, Kind::cutShort},
        {"a text file with a length", "vocab.txt", text, false, Framing::length, {}, {}},
        {"a text file in chunks", "vocab.txt", text, false, Framing::chunked, {}, {}},
        {"a whisper model cut in half with a length", "ggml-model.bin", ggml, false, Framing::length, half(ggml),
         Kind::transport},
        {"a whisper model cut in half in chunks", "ggml-model.bin", ggml, false, Framing::chunked, half(ggml),
         Kind::transport},
        {"a listed whisper model ending with its connection", "ggml-model.bin", ggml, true, Framing::closeDelimited, {}, {}},
        {"a listed whisper model cut in half, ending with its connection", "ggml-model.bin", ggml, true,
         Framing::closeDelimited, half(ggml), Kind::cutShort},
    };
    for (const auto& c : cases) {
        fs::remove_all(pack);
        // A listed size is the body's full size, so a listed file that is cut falls short of it.
        hub.listing(repo, Json::array({fileEntry(c.path, c.listed ? std::optional<int64_t>(c.body.size()) : std::nullopt)}));
        hub.file(repo, c.path, test::HubServer::framed(c.body, c.framing, c.cutAfter));
        if (!c.error) {
            downloader.downloadModel(repo, pack);
            // When there is no error, the installed bytes must equal the whole body.
            EXPECT_EQ(test::readFile(pack / c.path), c.body) << c.what;
            continue;
        }
        const auto error = errorOf([&] { downloader.downloadModel(repo, pack); });
        EXPECT_EQ(error.kind(), *c.error) << c.what << ": " << error.what();
        EXPECT_EQ(error.subject(), c.path) << c.what;
        if (*c.error == Kind::transport) {
            EXPECT_EQ(error.network(), OstrelDownloadError::Network::interrupted) << c.what << ": " << error.what();
        }
        EXPECT_FALSE(fs::exists(pack / c.path)) << c.what;
        EXPECT_TRUE(hiddenEntries(pack).empty()) << c.what;
    }
}

// A JSON array closes only at its end: a listing that ends with its
// connection counts when it closes and is told as cut short when it does not.
TEST_F(DownloaderTest, AListingEndingWithItsConnectionCountsOnlyWhenItCloses)
{
    using Framing = test::HubServer::Framing;
    const std::string listing = Json::array({fileEntry("a.bin", 1), fileEntry("b.bin", 1)}).dump();
    hub.listingAs(repo, test::HubServer::framed(listing, Framing::closeDelimited));
    // The close-delimited listing is accepted once its array closes.
    EXPECT_EQ(downloader.listRepoFiles(repo), (std::vector<std::string>{"a.bin", "b.bin"}));
    // Dropping the last three bytes leaves the array open, so the download fails as cut short with
    // the repo as subject, before the pack exists.
    hub.listingAs(repo, test::HubServer::framed(listing, Framing::closeDelimited, listing.size() - 3));
    const auto error = errorOf([&] { downloader.downloadModel(repo, pack); });
    EXPECT_EQ(error.kind(), OstrelDownloadError::Case::cutShort) << error.what();
    EXPECT_EQ(error.subject(), repo);
    EXPECT_FALSE(fs::exists(pack));
}

TEST_F(DownloaderTest, CancelStopsTheTransferAndLeavesNothing)
{
    const std::string big(8 << 20, 'z');
    hub.listing(repo, Json::array({fileEntry("big.bin", int64_t(big.size())), fileEntry("next.bin", 1)}));
    hub.file(repo, "big.bin", {big});
    hub.file(repo, "next.bin", {"n"});
    std::stop_source stop;
    // The progress callback requests a stop at its first report, so the stop lands while big.bin
    // is being fetched and next.bin is never installed.
    const auto error = errorOf([&] {
        downloader.downloadModel(repo, pack, [&](double) { stop.request_stop(); }, stop.get_token());
    });
    EXPECT_EQ(error, OstrelDownloadError::cancelled());
    EXPECT_FALSE(fs::exists(pack / "big.bin"));
    EXPECT_FALSE(fs::exists(pack / "next.bin"));
    EXPECT_TRUE(hiddenEntries(pack).empty());
}

TEST_F(DownloaderTest, RedirectToPlainHttpIsRefused)
{
    hub.listing(repo, Json::array({fileEntry("r.bin", 1)}));
    // A 302 to the same server over plain http; refusing it is a transport error whose message
    // names r.bin, and the redirect target is never saved as r.bin.
    hub.file(repo, "r.bin", {"", 302, false, hub.base() + "/elsewhere"});
    hub.file(repo, "elsewhere", {"x"});
    const auto error = errorOf([&] { downloader.downloadModel(repo, pack); });
    EXPECT_EQ(error.kind(), OstrelDownloadError::Case::transport);
    EXPECT_FALSE(fs::exists(pack / "r.bin"));
    EXPECT_NE(std::string(error.what()).find("r.bin"), std::string::npos);
}

TEST(HuggingFaceModelDownloader, RefusedConnectionIsATransportError)
{
    test::TempDir tmp;
    // closedLoopbackPort gives a port with nothing listening, so the listing request is refused.
    Downloader downloader(tmp.path(), "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()));
    EXPECT_EQ(errorOf([&] { downloader.listRepoFiles(repo); }).kind(), OstrelDownloadError::Case::transport);
}

// A transport failure says what the transfer met, so the interface can word
// it: nothing listening, a transfer that stalls, no TLS where TLS is asked, a
// redirect the rules refuse. The library's own text stays for the log.
TEST(HuggingFaceModelDownloader, ATransportFailureSaysWhatItMet)
{
    using Network = OstrelDownloadError::Network;
    test::TempDir tmp;
    test::HubServer hub;
    hub.listing(repo, Json::array({fileEntry("slow.bin", 8), fileEntry("moved.bin", 1)}));
    hub.file(repo, "slow.bin", test::HubServer::stalling("abcdefgh", 2));
    hub.file(repo, "moved.bin", {"", 302, false, hub.base() + "/elsewhere"});
    DownloadLimits quick;
    // A stall limit of 1 second keeps the stall case short: slow.bin sends 2 of its 8 bytes, then
    // holds the rest until the server ends.
    quick.stallSeconds = 1;
    struct Row {
        std::string what;
        std::string base;
        std::function<void(Downloader&)> act;
        Network network;
    };
    const std::vector<Row> rows = {
        {"nothing listens", "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()),
         [](Downloader& d) { d.listRepoFiles(repo); }, Network::refused},
        {"the transfer stalls", hub.base(),
         [&](Downloader& d) { d.downloadFile(repo, "slow.bin", tmp / "pack"); }, Network::timedOut},
        {"a plain server where TLS is asked", "https://127.0.0.1:" + std::to_string(hub.port()),
         [](Downloader& d) { d.listRepoFiles(repo); }, Network::insecure},
        {"a redirect to plain http", hub.base(), [&](Downloader& d) { d.downloadFile(repo, "moved.bin", tmp / "pack"); },
         Network::insecure},
    };
    for (const auto& row : rows) {
        // Each row builds a fresh downloader because each row uses its own base.
        Downloader downloader(tmp / "models", row.base, quick);
        const auto error = errorOf([&] { row.act(downloader); });
        EXPECT_EQ(error.kind(), OstrelDownloadError::Case::transport) << row.what;
        EXPECT_EQ(error.network(), row.network) << row.what << ": " << error.what();
        // The library's own reason text must still be kept alongside the network cause.
        EXPECT_FALSE(error.reason().empty()) << row.what;
    }
}

TEST(HuggingFaceModelDownloader, BaseAddressRules)
{
    const std::pair<const char*, bool> table[] = {
        {"https://huggingface.co", true},       {"https://hub.example:8443/", true},
        {"http://127.0.0.1:8080", true},        {"http://localhost:1", true},
        {"http://[::1]:80", true},              {"http://example.com", false},
        {"http://localhost.example.com", false}, {"http://127.0.0.1@example.com", false},
        {"ftp://127.0.0.1", false},             {"", false},
        // Plain http only for a literal loopback address, never a name that starts like one.
        {"http://127.x.example", false},         {"http://127.0.0.1.example.com", false},
        {"http://127.0.0.256", false},           {"http://127.1", false},
        {"http://127.0.0.1.", false},            {"http://128.0.0.1", false},
        {"http://127.255.255.254:9", true},      {"http://0127.0.0.1", false},
        {"http://127..0.1", false},              {"http://localhost.", false},
    };
    for (const auto& [base, ok] : table)
        EXPECT_EQ(Downloader(fs::path("/m"), base).treeURL(repo).has_value(), ok) << base;
    // A trailing slash on the base is not doubled in the listing URL.
    EXPECT_EQ(Downloader(fs::path("/m"), "https://hub.example/").treeURL(repo),
              "https://hub.example/api/models/vendrix/speech-ru-pack/tree/main?recursive=1");
}

TEST(HuggingFaceModelDownloader, BaseAddressAndRootDefaults)
{
    test::TempEnvironment env;
    // nullopt unsets the variable, giving the default base; a set value is used as it is.
    env.set("OSTREL_HUB_BASE_URL", std::nullopt);
    EXPECT_EQ(Downloader::hubBaseURL(), "https://huggingface.co");
    env.set("OSTREL_HUB_BASE_URL", "http://127.0.0.1:9");
    EXPECT_EQ(Downloader::hubBaseURL(), "http://127.0.0.1:9");
    // The default models root sits under the home folder set up by the environment helper.
    EXPECT_EQ(Downloader().modelsRoot(), env.home() / ".local/share/ostrel/models");
    EXPECT_EQ(Downloader::defaultModelsRoot(), env.home() / ".local/share/ostrel/models");
    EXPECT_EQ(Downloader().localDirectory("x"), env.home() / ".local/share/ostrel/models/x");
}

TEST(HuggingFaceModelDownloader, LocalPlaceOfAListingPath)
{
    // A leading folder equal to the pack's name is dropped once, with or without a trailing slash
    // on the base; the name is kept when it appears deeper in the path or only as a prefix of a
    // longer folder name such as packs.
    const std::tuple<const char*, const char*, const char*> table[] = {
        {"a.json", "/m/pack", "/m/pack/a.json"},
        {"pack/a.json", "/m/pack", "/m/pack/a.json"},
        {"pack/a.json", "/m/pack/", "/m/pack/a.json"},
        {"sub/pack/a.json", "/m/pack", "/m/pack/sub/pack/a.json"},
        {"packs/a.json", "/m/pack", "/m/pack/packs/a.json"},
    };
    for (const auto& [file, base, expected] : table)
        EXPECT_EQ(Downloader::mapToLocalPath(file, base).lexically_normal(), fs::path(expected)) << file;
}

} // namespace
