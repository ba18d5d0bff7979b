/*
 * Exercises the settings stores. UserDefaultsSettingsStore keeps the settings JSON as a data value
 * under a single key. Loading anything other than a decodable JSON object stored as data yields
 * the defaults and leaves the store untouched. Saving over an unreadable record first copies it to
 * unreadableKey and logs one line. Text that is not valid UTF-8 makes save throw invalid_argument
 * and leaves the store as it was, and InMemorySettingsStore returns defaults until something is
 * saved.
 */
#include "OstrelCore/Settings/InMemorySettingsStore.hpp"
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"
#include "OstrelCore/Settings/UserDefaultsSettingsStore.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace ostrel;

namespace {

constexpr std::string_view key = UserDefaultsSettingsStore::key;

OstrelSettings changed()
{
    OstrelSettings s;
    s.language = "en";
    s.microphoneUID = "alsa_input.usb";
    s.preRollSeconds = -3;
    s.sttEngine = "gigaam";
    s.redactPII = true;
    return s;
}

TEST(UserDefaultsSettingsStore, RecordSurvivesSaveAndLoadAsData)
{
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    UserDefaultsSettingsStore(defaults).save(changed());
    // The record is stored as binary data, not as a text value.
    EXPECT_TRUE(defaults->object(key)->is_binary());
    EXPECT_EQ(UserDefaultsSettingsStore(defaults).load(), changed());
}

struct Stored {
    const char* name;
    DefaultsValue value;
};

TEST(UserDefaultsSettingsStore, AnythingUnreadableLoadsTheDefaults)
{
    // A text value is refused even when it holds valid JSON, because only data is read. A single
    // mistyped key makes the whole record unreadable, and the defaults come back.
    const Stored table[] = {
        {"text holding valid JSON", R"({"language":"en"})"},
        {"number", 5},
        {"data that is not JSON", UserDefaults::dataValue("not json")},
        {"data holding an array", UserDefaults::dataValue("[]")},
        {"one key of the wrong type", UserDefaults::dataValue(R"({"language":"en","preRollSeconds":"5"})")},
    };
    for (const auto& c : table) {
        auto defaults = std::make_shared<InMemoryUserDefaults>();
        defaults->set(key, c.value);
        EXPECT_EQ(UserDefaultsSettingsStore(defaults).load(), OstrelSettings::defaults()) << c.name;
        // Comparing the stored value after load shows that a failed load neither repairs nor
        // removes the record.
        EXPECT_EQ(*defaults->object(key), c.value) << c.name << ": load must not change the store";
    }
}

TEST(UserDefaultsSettingsStore, NothingStoredLoadsTheDefaults)
{
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    EXPECT_EQ(UserDefaultsSettingsStore(defaults).load(), OstrelSettings::defaults());
    // An empty JSON object stored as data decodes, and every missing key takes its default.
    defaults->setData(key, "{}");
    EXPECT_EQ(UserDefaultsSettingsStore(defaults).load(), OstrelSettings::defaults());
}

TEST(UserDefaultsSettingsStore, SaveKeepsAnUnreadableBlobAsideOnce)
{
    test::LogCapture log;
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    const auto newer = UserDefaults::dataValue(R"({"preRollSeconds":"from a newer version"})");
    defaults->set(key, newer);
    UserDefaultsSettingsStore store(defaults);
    store.save(changed());
    // The unreadable blob is copied to its own key before being overwritten, and exactly one log
    // line records it.
    EXPECT_EQ(*defaults->object(UserDefaultsSettingsStore::unreadableKey), newer);
    EXPECT_EQ(store.load(), changed());
    EXPECT_EQ(log.lines().size(), 1u);

    store.save(OstrelSettings::defaults()); // a readable record is simply replaced
    // The copy from the first save is still there and no further line is logged, so saving over a
    // readable record neither copies nor logs.
    EXPECT_EQ(*defaults->object(UserDefaultsSettingsStore::unreadableKey), newer);
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(UserDefaultsSettingsStore, ReadableRecordIsReplacedWithoutACopy)
{
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    UserDefaultsSettingsStore store(defaults);
    store.save(OstrelSettings::defaults());
    store.save(changed());
    // No aside key is created when the record being replaced was readable.
    EXPECT_FALSE(defaults->object(UserDefaultsSettingsStore::unreadableKey));
}

// A library folder named in another encoding cannot be stored as JSON: the
// caller learns it (and must not act as if it were kept); nothing changes.
TEST(UserDefaultsSettingsStore, TextThatIsNotUTF8IsAnErrorAndStoresNothing)
{
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    OstrelSettings bad;
    bad.libraryFolderPath = std::string("\xff\xfe");
    EXPECT_THROW(UserDefaultsSettingsStore(defaults).save(bad), std::invalid_argument);
    // The store stays empty, so save checks the text before writing anything, even on a first
    // save.
    EXPECT_TRUE(defaults->keys().empty());

    UserDefaultsSettingsStore store(defaults);
    store.save(changed());
    const DefaultsValue before = *defaults->object(key);
    bad = changed();
    bad.libraryFolderPath = "/home/u/Zvonki-\xc7\xe2\xee\xed\xea\xe8"; // cp1251
    EXPECT_THROW(store.save(bad), std::invalid_argument);
    // The earlier record stays exactly as it was and no extra key appears, so load still returns
    // the last good settings.
    EXPECT_EQ(*defaults->object(key), before);
    EXPECT_EQ(defaults->keys().size(), 1u);
    EXPECT_EQ(store.load(), changed());
}

TEST(InMemorySettingsStore, DefaultsUntilSaved)
{
    InMemorySettingsStore store;
    EXPECT_EQ(store.load(), OstrelSettings::defaults());
    store.save(changed());
    EXPECT_EQ(store.load(), changed());
}

} // namespace
