#include "OstrelApp/TranscriptionRequest.hpp"
#include "OstrelCore/Settings/OstrelSettings.hpp"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Every road's job: the engine the settings choose (GigaAM only for Russian
// with GigaAM chosen) unless the user overrode it, diarization on, and a
// stream from the source for dropped sessions only.
TEST(TranscriptionRequest, Table)
{
    struct Row {
        const char* language;
        const char* sttEngine;
        SessionKind kind;
        std::optional<std::string> engineOverride;
        const char* engine;
    };
    const Row rows[] = {
        {"ru", "gigaam", SessionKind::recorded, std::nullopt, "gigaam"},
        {"ru", "whisper", SessionKind::recorded, std::nullopt, "whisper"},
        {"en", "gigaam", SessionKind::recorded, std::nullopt, "whisper"},
        {"auto", "gigaam", SessionKind::dropped, std::nullopt, "whisper"},
        {"RU", "gigaam", SessionKind::dropped, std::nullopt, "whisper"},
        {"ru", "gigaam", SessionKind::dropped, std::nullopt, "gigaam"},
        // The override is sent as given, even where the service will refuse it.
        {"en", "whisper", SessionKind::dropped, std::string("gigaam"), "gigaam"},
        {"ru", "gigaam", SessionKind::recorded, std::string("whisper"), "whisper"},
    };
    for (const Row& row : rows) {
        OstrelSettings settings;
        settings.language = row.language;
        settings.sttEngine = row.sttEngine;
        const auto request =
            TranscriptionRequest::make("/lib/session", row.kind, "/media/in.mp3", settings, row.engineOverride);
        SCOPED_TRACE(std::string(row.language) + "/" + row.sttEngine + "/" + row.engineOverride.value_or("-"));
        const bool dropped = row.kind == SessionKind::dropped;
        EXPECT_EQ(request.sessionPath, "/lib/session");
        EXPECT_EQ(request.sourcePath, dropped ? "/media/in.mp3" : "");
        EXPECT_EQ(request.streamed, dropped);
        EXPECT_EQ(request.language, row.language);
        EXPECT_EQ(request.engine, row.engine);
        EXPECT_TRUE(request.diarize);
    }
}

} // namespace
