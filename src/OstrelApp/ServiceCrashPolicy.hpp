// What the end of a job means for its session's count of service deaths: a
// pure verdict over the job's ending, the count so far and whether meta.json
// still says pending. The transcription flow reads those facts and applies
// the verdict to the ServiceCrashLedger and to meta.json.
#pragma once

#include <exception>

namespace ostrel {

struct ServiceCrashPolicy {
    // After this many deaths of the service while it ran one session, the
    // session is marked failed ("service.crashed") instead of being sent again.
    static constexpr int crashesToFail = 2;

    enum class Ending {
        // The service died while it ran the job.
        crashedRunningIt,
        // The link went without blame (a clean stop, a death not counted
        // against the job) or the request never went out: as it was.
        lostWithoutBlame,
        // Any other end: a reply (success or failure) or a cancel.
        ended,
    };

    struct Facts {
        Ending ending = Ending::ended;
        // The session's deaths counted before this one.
        int crashes = 0;
        // meta.json says pending (read only after a death).
        bool pending = false;
    };

    enum class Verdict {
        // Nothing changes.
        leave,
        // The session's count goes.
        clear,
        // One more death: the session stays pending, sent again at the next launch.
        addOne,
        // meta.json's transcript becomes failed "service.crashed" and the count
        // goes; the job is reported as stopping the service.
        markFailed,
        // A session that is not pending is not sent again by itself (a
        // re-transcription): the count goes and the job is reported as
        // stopping the service; meta.json is left to the re-transcription.
        reportStopped,
    };

    // How a job's result (null: success) ended it, as the count sees it.
    static Ending ending(const std::exception_ptr& result);
    static Verdict verdict(const Facts& facts);
    // Whether the job is reported with "service.crashed".
    static bool stopsService(Verdict verdict);
};

} // namespace ostrel
