/*
 * Checks UpdateFeed::parse and UpdateFeed::best on feeds built with the fixture helpers. The tests
 * expect parse to keep, in document order, only the items that pass every field check, dropping a
 * bad item on its own without failing the feed. They expect it to throw UpdateFeed::Error for a
 * document it refuses outright, and best to pick the highest build among the kept items.
 */
#include "OstrelApp/Updater/UpdateFeed.hpp"
#include "OstrelApp/Updater/UpdateFixtures.hpp"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

// The HTTPS address used by valid items; the per-item cases vary its scheme, host and user part
// against it.
const std::string url = "https://updates.example.org/Ostrel-2.tar.xz";

// Reduces a feed to its build numbers, in the order parse returns the items.
std::vector<std::int64_t> buildsOf(const std::string& xml)
{
    std::vector<std::int64_t> builds;
    for (const auto& item : UpdateFeed::parse(xml))
        builds.push_back(item.build);
    return builds;
}

TEST(UpdateFeed, ReadsEveryFieldOfAnItem)
{
    // "Fixes &amp; more" checks that the predefined XML entity is decoded to "&", while declared
    // entities are refused further down.
    const auto items = UpdateFeed::parse(test::feedXML({test::feedItem(7, "1.2 (7)", url, 1234, test::zeroSignature, "Fixes &amp; more")}));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].build, 7);
    EXPECT_EQ(items[0].displayVersion, "1.2 (7)");
    EXPECT_EQ(items[0].description, "Fixes & more");
    EXPECT_EQ(items[0].archiveURL, url);
    EXPECT_EQ(items[0].length, 1234);
    EXPECT_EQ(items[0].signature, Ed25519::Signature{});
}

TEST(UpdateFeed, ItemsAreCheckedOneByOne)
{
    struct Case {
        const char* name;
        std::string item;
        bool kept;
    };
    // A build must be a positive decimal that fits in 64 bits and appears once in the ostrel
    // namespace. A display version and an enclosure are required. The address must be https, or
    // plain http only to loopback, with no user part. The length must be above zero, and 2^30 + 1
    // is refused. A signature that is short or not Base64 drops the item.
    const Case cases[] = {
        {"valid", test::feedItem(5, "1.0", url, 10, test::zeroSignature), true},
        {"build zero", test::feedItem(0, "1.0", url, 10, test::zeroSignature), false},
        {"negative build", "<item><ostrel:build>-3</ostrel:build><ostrel:displayVersion>1</ostrel:displayVersion>"
                           "<enclosure url=\"" + url + "\" length=\"1\" ostrel:ed25519=\"" + test::zeroSignature + "\"/></item>", false},
        {"build with letters", "<item><ostrel:build>12a</ostrel:build><ostrel:displayVersion>1</ostrel:displayVersion>"
                               "<enclosure url=\"" + url + "\" length=\"1\" ostrel:ed25519=\"" + test::zeroSignature + "\"/></item>", false},
        {"build beyond 64 bits", "<item><ostrel:build>99999999999999999999</ostrel:build><ostrel:displayVersion>1</ostrel:displayVersion>"
                                 "<enclosure url=\"" + url + "\" length=\"1\" ostrel:ed25519=\"" + test::zeroSignature + "\"/></item>", false},
        {"build outside the namespace", "<item><build>5</build><ostrel:displayVersion>1</ostrel:displayVersion>"
                                        "<enclosure url=\"" + url + "\" length=\"1\" ostrel:ed25519=\"" + test::zeroSignature + "\"/></item>", false},
        {"two builds", "<item><ostrel:build>5</ostrel:build><ostrel:build>6</ostrel:build><ostrel:displayVersion>1</ostrel:displayVersion>"
                       "<enclosure url=\"" + url + "\" length=\"1\" ostrel:ed25519=\"" + test::zeroSignature + "\"/></item>", false},
        {"no display version", "<item><ostrel:build>5</ostrel:build>"
                               "<enclosure url=\"" + url + "\" length=\"1\" ostrel:ed25519=\"" + test::zeroSignature + "\"/></item>", false},
        {"no enclosure", "<item><ostrel:build>5</ostrel:build><ostrel:displayVersion>1</ostrel:displayVersion></item>", false},
        {"plain http to another host", test::feedItem(5, "1.0", "http://updates.example.org/a.tar.xz", 10, test::zeroSignature), false},
        {"http to loopback", test::feedItem(5, "1.0", "http://127.0.0.1:8080/a.tar.xz", 10, test::zeroSignature), true},
        {"ftp", test::feedItem(5, "1.0", "ftp://updates.example.org/a.tar.xz", 10, test::zeroSignature), false},
        {"user in the address", test::feedItem(5, "1.0", "https://me@updates.example.org/a", 10, test::zeroSignature), false},
        {"length zero", test::feedItem(5, "1.0", url, 0, test::zeroSignature), false},
        {"length over 1 GiB", test::feedItem(5, "1.0", url, (std::int64_t(1) << 30) + 1, test::zeroSignature), false},
        {"short signature", test::feedItem(5, "1.0", url, 10, "AAAA"), false},
        {"signature not base64", test::feedItem(5, "1.0", url, 10, std::string(88, '!')), false},
    };
    // Each case is wrapped alone in a feed, so the size is 1 when the item is kept and 0 when it
    // is dropped.
    for (const auto& c : cases)
        EXPECT_EQ(UpdateFeed::parse(test::feedXML({c.item})).size(), c.kept ? 1u : 0u) << c.name;
}

TEST(UpdateFeed, HighestValidBuildWinsWhateverTheOrder)
{
    // The build-9 item would win on number but carries a short signature, so parse drops it and
    // build 8 is the best.
    const auto items = UpdateFeed::parse(test::feedXML({
        test::feedItem(3, "1.3", url, 10, test::zeroSignature),
        test::feedItem(9, "bad", url, 10, "AAAA"), // invalid: must not win
        test::feedItem(8, "1.8", url, 10, test::zeroSignature),
        test::feedItem(5, "1.5", url, 10, test::zeroSignature),
    }));
    // parse keeps document order, 3 then 8 then 5, so best must search the list rather than take
    // the first or last item.
    EXPECT_EQ(buildsOf(test::feedXML({test::feedItem(3, "1.3", url, 10, test::zeroSignature), test::feedItem(8, "1.8", url, 10, test::zeroSignature),
                                       test::feedItem(5, "1.5", url, 10, test::zeroSignature)})),
              (std::vector<std::int64_t>{3, 8, 5}));
    ASSERT_TRUE(UpdateFeed::best(items));
    EXPECT_EQ(UpdateFeed::best(items)->displayVersion, "1.8");
    // An empty list has no best item.
    EXPECT_FALSE(UpdateFeed::best({}));
}

TEST(UpdateFeed, RefusesDocumentsItCannotTrust)
{
    const std::string item = test::feedItem(5, "1.0", url, 10, test::zeroSignature);
    struct Case {
        const char* name;
        std::string xml;
    };
    // Even the first document, which is well-formed RSS with a valid item, must throw only because
    // it declares an entity; external entities, undeclared references, broken XML, a root other
    // than rss, empty input and size must each throw as well.
    const Case cases[] = {
        {"internal entity", "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY v \"1.0\">]><rss xmlns:ostrel=\"urn:com.vendrix.ostrel:update\">"
                            "<channel>" + item + "</channel></rss>"},
        {"billion laughs", "<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><rss><channel>&b;</channel></rss>"},
        {"external entity", "<!DOCTYPE rss SYSTEM \"file:///etc/passwd\"><rss><channel/></rss>"},
        {"undeclared entity", "<rss><channel>&nope;</channel></rss>"},
        {"not well-formed", "<rss><channel>" + item},
        {"not RSS", "<feed><entry/></feed>"},
        {"empty", ""},
        {"over 1 MiB", "<rss><channel>" + std::string(1 << 20, ' ') + "</channel></rss>"},
    };
    for (const auto& c : cases)
        EXPECT_THROW(UpdateFeed::parse(c.xml), UpdateFeed::Error) << c.name;
}

} // namespace
} // namespace ostrel
