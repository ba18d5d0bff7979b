#include "OstrelApp/SystemLog.hpp"

#include <cstdio>
#include <mutex>
#include <string>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

namespace ostrel {

namespace {

std::mutex& sinkMutex()
{
    static std::mutex mutex;
    return mutex;
}

SystemLog::Sink& currentSink()
{
    static SystemLog::Sink sink;
    return sink;
}

} // namespace

void SystemLog::write(std::string_view line)
{
    {
        std::lock_guard lock(sinkMutex());
        if (currentSink()) {
            currentSink()(line);
            return;
        }
    }
    const std::string text(line);
    // sd_journal_send succeeds silently when no journal listens, so look for
    // its socket first. The text is an argument, never the format.
    if (::access("/run/systemd/journal/socket", W_OK) == 0
        && sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%d", LOG_ERR, "SYSLOG_IDENTIFIER=Ostrel", nullptr) >= 0)
        return;
    std::fprintf(stderr, "%s\n", text.c_str());
}

SystemLog::Sink SystemLog::setSink(Sink sink)
{
    std::lock_guard lock(sinkMutex());
    std::swap(currentSink(), sink);
    return sink;
}

} // namespace ostrel
