// meta decode FILE | meta set-viewed FOLDER | meta set-status FOLDER STATUS.
#include "Command.hpp"

#include "OstrelCore/Sessions/SessionMetaFile.hpp"
#include "OstrelCore/Storage/FileIO.hpp"

#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

int metaCommand(Args& args)
{
    const auto sub = args.shift();
    if (sub == "decode") {
        const auto file = args.shift();
        if (!file)
            throw UsageError{"a FILE is required"};
        // Reads at most `SessionMetaFile::maxBytes`. An empty result covers a missing file, a
        // non-regular file and one over the limit alike.
        const auto bytes = FileIO::readBounded(*file, SessionMetaFile::maxBytes);
        if (!bytes) {
            std::cerr << "ostrelctl: cannot read " << *file << " (missing, not a regular file, or over 1 MiB)\n";
            return 1;
        }
        try {
            // Decoding then re-encoding prints the file's content in the encoder's form and
            // rejects anything the decoder cannot parse, which exits 1.
            std::cout << SessionMeta::encode(SessionMeta::decode(*bytes));
        } catch (const SessionMetaError& e) {
            std::cerr << "ostrelctl: " << e.what() << "\n";
            return 1;
        }
        return 0;
    }
    if (sub == "set-viewed") {
        const auto folder = args.shift();
        if (!folder)
            throw UsageError{"a FOLDER is required"};
        // The callback changes only the viewed flag; every other field is left to
        // `SessionMetaFile::update` as it finds it.
        SessionMetaFile::update(*folder, [](SessionMeta& meta) { meta.viewed = true; });
        return 0;
    }
    if (sub == "set-status") {
        const auto folder = args.shift();
        const auto status = args.shift();
        if (!folder || !status)
            throw UsageError{"a FOLDER and a STATUS are required"};
        // The status is parsed before the folder is touched, so unknown text is a usage error with
        // the metadata unchanged.
        const auto parsed = SessionMeta::Transcript::statusFromRawValue(*status);
        if (!parsed)
            throw UsageError{"STATUS is pending, ready or failed"};
        // Capturing by reference is fine here because `parsed` lives through the whole `update`
        // call.
        SessionMetaFile::update(*folder, [&](SessionMeta& meta) { meta.transcript.status = *parsed; });
        return 0;
    }
    throw UsageError{"unknown meta subcommand"};
}

const Registration meta("meta", "meta decode FILE\nmeta set-viewed FOLDER\nmeta set-status FOLDER pending|ready|failed",
                        metaCommand);

} // namespace
} // namespace ostrelctl
