/*
 * Builds the session record that service tests start from, with a fixed id, time, language, hash
 * and audio layout.
 */
#include "Support/SessionFixtures.hpp"

namespace ostrel::test {

SessionMeta pendingMeta()
{
    SessionMeta meta;
    meta.id = "ID";
    meta.createdAt = std::chrono::system_clock::from_time_t(1'780'000'000);
    meta.language = "en";
    meta.source.sha256 = std::string(64, 'b');
    meta.audio.format = "m4a";
    meta.audio.channels = 2;
    meta.audio.channelLayout = "L=mic R=system";
    return meta;
}

} // namespace ostrel::test
