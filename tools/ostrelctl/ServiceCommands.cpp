// ping, prewarm, cancel, transcribe-recorded|dropped|streaming: requests to the
// service through the real client (which starts the service on demand).
#include "Command.hpp"

#include "OstrelCore/Errors/OstrelError.hpp"
#include "OstrelCore/ServiceLink/ServiceClient.hpp"
#include "OstrelPlatform/Link/UnixLinkConnector.hpp"

#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

// Prints the failure as the service would name it: the code of an OstrelError
// and its reason when it carries one, else the text (a reply without a known
// code as it came).
int report(const std::function<void(ServiceClient&)>& request)
{
    // Sends the request through a new client. Memory-wait changes are reported on stderr while it
    // runs. Any failure prints one line on stdout and returns 1; success returns 0.
    ServiceClient client(UnixLinkConnector::makeDefault());
    client.setMemoryWaitHandler([](bool active) { std::cerr << "memoryWait " << (active ? "true" : "false") << "\n"; });
    try {
        request(client);
        return 0;
    } catch (const OstrelError& e) {
        std::cout << e.code();
        // A missing model's payload is already part of its code.
        if (e.hasPayload() && e.kind() != OstrelError::Case::modelMissing && !e.payload().empty()
            && e.payload() != e.code())
            std::cout << ": " << e.payload();
        std::cout << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cout << e.what() << "\n";
        return 1;
    }
}

struct Transcription {
    std::string session;
    std::vector<std::string> sources;
    std::string language;
    std::string engine;
    bool diarize;
};

// Reads the shared transcribe options, defaulting to ru and whisper. The first positional word is
// the session, and every later one is a source. When sources are needed, at least one must follow
// the session.
Transcription readTranscription(Args& args, bool withSource)
{
    Transcription t;
    t.language = args.value("--language").value_or("ru");
    t.engine = args.value("--engine").value_or("whisper");
    t.diarize = args.flag("--diarize");
    auto rest = args.positional();
    if (rest.empty() || (withSource && rest.size() < 2))
        throw UsageError{withSource ? "SESSION and SOURCE are required" : "SESSION is required"};
    t.session = rest[0];
    t.sources.assign(rest.begin() + 1, rest.end());
    return t;
}

int ping(Args&)
{
    return report([](ServiceClient& c) { std::cout << c.pingSync() << "\n"; });
}

int prewarm(Args& args)
{
    const auto engine = args.shift();
    if (!engine)
        throw UsageError{"ENGINE is required"};
    return report([&](ServiceClient& c) { c.prewarmSync(*engine); });
}

int cancel(Args&)
{
    return report([](ServiceClient& c) { c.cancelAllSync(); });
}

int transcribeRecorded(Args& args)
{
    const auto t = readTranscription(args, false);
    return report([&](ServiceClient& c) { c.transcribeRecordedSync(t.session, t.language, t.engine, t.diarize); });
}

int transcribeDropped(Args& args)
{
    const auto t = readTranscription(args, true);
    return report([&](ServiceClient& c) {
        // Sends one request per source in order. The first failure throws out of the loop, so
        // later sources are not sent.
        for (const auto& source : t.sources)
            c.transcribeDroppedSync(t.session, source, t.language, t.engine, t.diarize);
    });
}

int transcribeStreaming(Args& args)
{
    const auto t = readTranscription(args, true);
    return report([&](ServiceClient& c) {
        for (const auto& source : t.sources)
            c.transcribeStreamingSync(t.session, source, t.language, t.engine, t.diarize,
                                      [](const std::string& text, double start, double end) {
                                          // Each streamed segment prints as start, end and text
                                          // separated by tabs. endl flushes each line as it
                                          // arrives.
                                          std::cout << start << "\t" << end << "\t" << text << std::endl;
                                      });
    });
}

const Registration r1("ping", "ping", ping);
const Registration r2("prewarm", "prewarm ENGINE", prewarm);
const Registration r3("cancel", "cancel", cancel);
// Shown under each transcribe command (defined before the registrations that use it).
const std::string transcribeDefaults = "\n  defaults: --language ru, --engine whisper";
// Each transcribe command's usage ends with the shared defaults line.
const Registration r4("transcribe-recorded",
                      "transcribe-recorded SESSION [--language L] [--engine E] [--diarize]" + transcribeDefaults,
                      transcribeRecorded);
const Registration r5("transcribe-dropped",
                      "transcribe-dropped SESSION SOURCE... [--language L] [--engine E] [--diarize]"
                          + transcribeDefaults,
                      transcribeDropped);
const Registration r6("transcribe-streaming",
                      "transcribe-streaming SESSION SOURCE... [--language L] [--engine E] [--diarize]"
                          + transcribeDefaults,
                      transcribeStreaming);

} // namespace
} // namespace ostrelctl
