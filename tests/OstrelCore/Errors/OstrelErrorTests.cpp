/*
 * Tests OstrelError, an exception type whose case is chosen by a named factory and which may carry
 * a text payload. Each error has a dotted code, a description made of the bracketed code plus any
 * text, and a reply text that the service sends. fromReplyCode parses a reply back into an error,
 * or returns nothing. everyCode lists the vocabulary, expanding the missing-model case once per
 * engine name. Audio-unreadable errors can also carry a reason as a fixed first word of the
 * payload.
 */
#include "OstrelCore/Errors/OstrelError.hpp"

#include <gtest/gtest.h>

using ostrel::OstrelError;

namespace {

// One expected row: the error, its code, and the description that what() must also return.
struct CodeRow {
    OstrelError error;
    const char* code;
    const char* description;
};

TEST(OstrelError, CodesAndDescriptions)
{
    // Cases with a fixed lead-in such as model load failed keep it, colon and space included, even
    // for empty text. Cases whose text is the whole detail drop the space when it is empty, and an
    // empty engine leaves the missing-model code ending in a dot.
    const CodeRow rows[] = {
        {OstrelError::recordingAssetWriter("disk"), "recording.assetwriter", "[recording.assetwriter] asset writer failed: disk"},
        {OstrelError::transcriptionModelLoad("x"), "transcription.model_load", "[transcription.model_load] model load failed: x"},
        {OstrelError::transcriptionModelLoad(""), "transcription.model_load", "[transcription.model_load] model load failed: "},
        {OstrelError::diarizationModelLoad("y"), "diarization.model_load", "[diarization.model_load] diarization model load failed: y"},
        {OstrelError::modelMissing("gigaam"), "model.missing.gigaam", "[model.missing.gigaam]"},
        {OstrelError::modelMissing(""), "model.missing.", "[model.missing.]"},
        {OstrelError::engineUnsupported("gigaam requires language ru"), "engine.unsupported", "[engine.unsupported] gigaam requires language ru"},
        {OstrelError::engineUnsupported(""), "engine.unsupported", "[engine.unsupported]"},
        {OstrelError::recordingNoMic(), "recording.no_mic", "[recording.no_mic]"},
        {OstrelError::recordingUserAbort(), "recording.user_abort", "[recording.user_abort]"},
        {OstrelError::transcriptionShort(), "transcription.short", "[transcription.short]"},
        {OstrelError::transcriptionNoAudio(), "transcription.no_audio", "[transcription.no_audio]"},
        {OstrelError::transcriptionOOM(), "transcription.oom", "[transcription.oom]"},
        {OstrelError::transcriptionCancelled(), "transcription.cancelled", "[transcription.cancelled]"},
        {OstrelError::storageFull(), "storage.full", "[storage.full]"},
        {OstrelError::permissionsDeniedMic(), "permissions.denied.mic", "[permissions.denied.mic]"},
        {OstrelError::xpcUnavailable(), "xpc.unavailable", "[xpc.unavailable]"},
        {OstrelError::appNotInstalled(), "app.not_installed", "[app.not_installed]"},
        {OstrelError::transcriptionThreads(), "transcription.threads", "[transcription.threads]"},
        {OstrelError::audioUnreadable("Invalid data found when processing input"), "audio.unreadable",
         "[audio.unreadable] Invalid data found when processing input"},
        {OstrelError::audioUnreadable(""), "audio.unreadable", "[audio.unreadable]"},
        {OstrelError::audioUnreadable(OstrelError::Unreadable::notAudio, "a.wav: Invalid data"), "audio.unreadable",
         "[audio.unreadable] not_audio: a.wav: Invalid data"},
        {OstrelError::sourceMissing(), "source.missing", "[source.missing]"},
        {OstrelError::sourceUnreadable("a.wav: Permission denied"), "source.unreadable",
         "[source.unreadable] a.wav: Permission denied"},
        {OstrelError::sessionUnreadable("meta.json: cannot read"), "session.unreadable",
         "[session.unreadable] meta.json: cannot read"},
        {OstrelError::installationDamaged("the module is cut short"), "installation.damaged",
         "[installation.damaged] the module is cut short"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.code(), row.code);
        EXPECT_EQ(row.error.description(), row.description);
        // what() must give the same characters as description(), so callers catching
        // std::exception see the same text.
        EXPECT_STREQ(row.error.what(), row.description);
    }
}

// The codes the interface needs texts for: each case once, the missing model
// once per engine given, in the order of the cases.
TEST(OstrelError, EveryCode)
{
    // Two engine names add two model.missing codes at that case's position, in the order given.
    const std::string_view engines[] = {"whisper", "gigaam"};
    const std::vector<std::string> expected{
        "recording.assetwriter", "transcription.model_load", "diarization.model_load", "model.missing.whisper",
        "model.missing.gigaam", "engine.unsupported", "recording.no_mic", "recording.user_abort",
        "transcription.short", "transcription.no_audio", "transcription.oom", "transcription.cancelled",
        "storage.full", "permissions.denied.mic", "xpc.unavailable", "app.not_installed", "transcription.threads",
        "audio.unreadable", "source.missing", "source.unreadable", "session.unreadable",
        "installation.damaged"};
    EXPECT_EQ(OstrelError::everyCode(engines), expected);
    // With no engines the missing-model case adds nothing, so the list is 22 - 2 = 20 codes.
    EXPECT_EQ(OstrelError::everyCode({}).size(), expected.size() - 2);
}

TEST(OstrelError, FromReplyCode)
{
    struct Row {
        const char* reply;
        std::optional<OstrelError> expected;
    };
    // Parsing is exact and case-sensitive: a trailing space, a different capital or glued text
    // rejects a code. The missing-model code is the exception: it takes everything after its
    // prefix as the engine, trailing space included, but rejects an empty engine.
    const Row rows[] = {
        {"transcription.cancelled", OstrelError::transcriptionCancelled()},
        {"Transcription.cancelled", std::nullopt},
        {"engine.unsupported", OstrelError::engineUnsupported("")},
        {"engine.unsupported ", std::nullopt},
        {"model.missing.whisper", OstrelError::modelMissing("whisper")},
        {"model.missing.gigaam ", OstrelError::modelMissing("gigaam ")},
        {"model.missing.", std::nullopt},
        {"model.missing", std::nullopt},
        {"model.missing.\xCC\x81x", std::nullopt}, // a combining mark joins the prefix's "."
        {"model.missing.ёж", OstrelError::modelMissing("ёж")},
        {"transcription.model_load", OstrelError::transcriptionModelLoad("")},
        {"transcription.model_load: x", std::nullopt},
        {"diarization.model_load", OstrelError::diarizationModelLoad("")},
        {"storage.full", OstrelError::storageFull()},
        {"storage.full ", std::nullopt},
        {"Storage.full", std::nullopt},
        {"xpc.unavailable", OstrelError::xpcUnavailable()},
        {"", std::nullopt},
        {"some free text", std::nullopt},
        {"audio.unreadable", OstrelError::audioUnreadable("")},
        {"audio.unreadable: Invalid data found when processing input",
         OstrelError::audioUnreadable("Invalid data found when processing input")},
        {"audio.unreadable: ", OstrelError::audioUnreadable("")},
        {"audio.unreadable:x", std::nullopt},
        {"audio.unreadable.", std::nullopt},
        {"Audio.unreadable: x", std::nullopt},
        {"audio.unreadable: empty: e.mp3: the file is empty", OstrelError::audioUnreadable("empty: e.mp3: the file is empty")},
        {"transcription.oom", OstrelError::transcriptionOOM()},
        {"transcription.oom: x", std::nullopt},
        {"source.missing", OstrelError::sourceMissing()},
        {"source.missing: x", std::nullopt},
        {"source.unreadable", OstrelError::sourceUnreadable("")},
        {"source.unreadable: a.wav: Permission denied", OstrelError::sourceUnreadable("a.wav: Permission denied")},
        {"source.unreadable:x", std::nullopt},
        {"session.unreadable", OstrelError::sessionUnreadable("")},
        {"session.unreadable: meta.json: cannot read /s/meta.json",
         OstrelError::sessionUnreadable("meta.json: cannot read /s/meta.json")},
        {"session.unreadablex", std::nullopt},
        {"installation.damaged", OstrelError::installationDamaged("")},
        {"installation.damaged: /usr/lib/ostrel/m.so is cut short",
         OstrelError::installationDamaged("/usr/lib/ostrel/m.so is cut short")},
        {"installation.damagedx", std::nullopt},
    };
    // Audio, source, session and installation codes accept a bare code, giving an empty payload,
    // or the code, a colon, a space and the payload. Others such as model_load, oom and
    // source.missing reject any ": x" suffix, and engine.unsupported comes back with empty text.
    for (const auto& row : rows)
        EXPECT_EQ(OstrelError::fromReplyCode(row.reply), row.expected) << row.reply;
}

// Every code the vocabulary has comes back from a reply as its own case: no
// reply of the service is taken for another failure.
TEST(OstrelError, EveryCodeComesBackFromItsReply)
{
    const std::string_view engines[] = {"gigaam", "whisper"};
    // Each listed code must parse back to an error with that same code, and with no payload its
    // reply text is the code again.
    for (const std::string& code : OstrelError::everyCode(engines)) {
        const auto back = OstrelError::fromReplyCode(code);
        ASSERT_TRUE(back) << code;
        EXPECT_EQ(back->code(), code);
        EXPECT_EQ(back->replyText(), code);
    }
    EXPECT_EQ(OstrelError::fromReplyCode(OstrelError::modelMissing("gigaam").code()), OstrelError::modelMissing("gigaam"));
    // The engine.unsupported text is not in its code, so it is lost in a round trip and comes back
    // empty.
    EXPECT_EQ(OstrelError::fromReplyCode(OstrelError::engineUnsupported("text").code()), OstrelError::engineUnsupported(""));
    EXPECT_EQ(OstrelError::fromReplyCode(OstrelError::storageFull().code()), OstrelError::storageFull());
    // An empty engine gives the code model.missing., which parsing refuses.
    EXPECT_FALSE(OstrelError::fromReplyCode(OstrelError::modelMissing("").code()));
    const OstrelError session = OstrelError::sessionUnreadable("meta.json: gone");
    // Session errors put their payload in the reply, so this one comes back whole.
    EXPECT_EQ(session.replyText(), "session.unreadable: meta.json: gone");
    EXPECT_EQ(OstrelError::fromReplyCode(session.replyText()), session);
}

// The service replies with an unreadable file's reason after its code; every
// other error replies with its code alone, as before.
TEST(OstrelError, ReplyTextCarriesOnlyTheUnreadableFilesReason)
{
    const OstrelError unreadable = OstrelError::audioUnreadable("Invalid data found when processing input");
    // The reply puts the payload after the code, a colon and a space, and parsing it gives the
    // same error back.
    EXPECT_EQ(unreadable.replyText(), "audio.unreadable: Invalid data found when processing input");
    EXPECT_EQ(OstrelError::fromReplyCode(unreadable.replyText()), unreadable);
    // An empty payload drops the separator, leaving the bare code.
    EXPECT_EQ(OstrelError::audioUnreadable("").replyText(), "audio.unreadable");
    for (const OstrelError& error : {OstrelError::modelMissing("gigaam"), OstrelError::engineUnsupported("text"),
                                     OstrelError::transcriptionModelLoad("x"), OstrelError::transcriptionCancelled()})
        EXPECT_EQ(error.replyText(), error.code());
}

// An unreadable file's reason travels as a stable word before the decoder's
// text: the word alone decides what the user is told.
TEST(OstrelError, AnUnreadableFilesReasonIsItsPayloadsFirstWord)
{
    using Why = OstrelError::Unreadable;
    struct Row {
        Why reason;
        const char* word;
    };
    const Row rows[] = {{Why::notAudio, "not_audio"}, {Why::empty, "empty"}, {Why::damaged, "damaged"},
                        {Why::unsupported, "unsupported"}, {Why::noAudioTrack, "no_audio_track"}};
    // The rows must cover every listed reason, so adding a reason without a word here fails this
    // check.
    ASSERT_EQ(std::size(rows), std::size(OstrelError::unreadableReasons));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        EXPECT_EQ(OstrelError::word(row.reason), row.word);
        const OstrelError error = OstrelError::audioUnreadable(row.reason, "x.wav: Invalid data found");
        // The reason's word goes between the code and the payload; for damaged this gives
        // audio.unreadable: damaged: x.wav: Invalid data found.
        EXPECT_EQ(error.replyText(), std::string("audio.unreadable: ") + row.word + ": x.wav: Invalid data found");
        const auto back = OstrelError::fromReplyCode(error.replyText());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->unreadableReason(), row.reason);
        // With an empty payload the word still travels and the reason survives.
        EXPECT_EQ(OstrelError::audioUnreadable(row.reason, "").replyText(), std::string("audio.unreadable: ") + row.word);
        EXPECT_EQ(OstrelError::audioUnreadable(row.reason, "").unreadableReason(), row.reason);
    }
    for (const char* payload : {"", "x.wav: Invalid data", "Not_audio: x", "not_audiox: y", "damaged:x"})
        EXPECT_FALSE(OstrelError::audioUnreadable(payload).unreadableReason()) << payload;
    // Only audio-unreadable errors have reasons, even when a source payload starts with a reason's
    // word.
    EXPECT_FALSE(OstrelError::sourceUnreadable("damaged: x").unreadableReason());
    EXPECT_EQ(OstrelError::sourceUnreadable("a.wav: Permission denied").replyText(),
              "source.unreadable: a.wav: Permission denied");
    EXPECT_EQ(OstrelError::sourceMissing().replyText(), "source.missing");
}

TEST(OstrelError, EqualityComparesCaseAndPayloadExactly)
{
    EXPECT_EQ(OstrelError::modelMissing("whisper"), OstrelError::modelMissing("whisper"));
    // A trailing space is enough to make two payloads, and so two errors, unequal.
    EXPECT_NE(OstrelError::modelMissing("whisper"), OstrelError::modelMissing("whisper "));
    // The same payload under different cases is unequal too.
    EXPECT_NE(OstrelError::transcriptionModelLoad("a"), OstrelError::diarizationModelLoad("a"));
    EXPECT_NE(OstrelError::storageFull(), OstrelError::xpcUnavailable());
}

TEST(OstrelError, IsThrowableAndMatchable)
{
    try {
        throw OstrelError::xpcUnavailable();
    } catch (const std::exception& e) {
        // It is caught as std::exception, so dynamic_cast shows the thrown object really is an
        // OstrelError and keeps its case.
        const auto* error = dynamic_cast<const OstrelError*>(&e);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->kind(), OstrelError::Case::xpcUnavailable);
    }
}

} // namespace
