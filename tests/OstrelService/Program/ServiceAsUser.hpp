// The real service run as a user id of its own under a limit on its threads
// (RLIMIT_NPROC counts every thread of a user and never binds root; a pids
// cgroup, as systemd's TasksMax, binds every process in it), and clients of
// one thread that reach it as that user.
#pragma once

#include "OstrelCore/ServiceLink/ServiceWire.hpp"
#include "Support/TempEnvironment.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace ostrel::test {

// A user id that owns no other process.
uid_t unusedUid();

// The frame as it goes over the link: a 4-byte length, then the body.
std::string frameBytes(const nlohmann::json& frame);

// HOME and the XDG folders of the test's environment in a tree of their own
// below /tmp (the test runner's sandbox may be one only root can enter),
// owned by `uid` once handed over; removed at the end.
class UserTree {
public:
    UserTree(TempEnvironment& env, uid_t uid);
    ~UserTree();
    UserTree(const UserTree&) = delete;
    UserTree& operator=(const UserTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path socket() const { return root_ / "run" / "service.sock"; }
    // Makes everything in the tree the user's (again, after the test wrote in it).
    void handOver() const;

private:
    std::filesystem::path root_;
    uid_t uid_;
};

// Starts OstrelService as `uid` on the tree's socket with RLIMIT_NPROC at
// `threads` (none: unlimited), on `cpus` CPUs at most, in the pids cgroup
// folder `cgroup` if one is given.
struct ServiceLimits {
    std::optional<long> threads;
    int cpus = 0;
    std::optional<std::filesystem::path> cgroup;
};
pid_t startServiceAs(const UserTree& tree, uid_t uid, const ServiceLimits& limits);

// The reply frame to one call over a link of its own, from a client of one
// thread running as `uid`; none when the link ends or `bound` passes first.
std::optional<nlohmann::json> replyAs(const std::filesystem::path& socket, uid_t uid, ServiceWire::Method method,
                                      const nlohmann::json& arguments, std::chrono::seconds bound);

// Whether the service answers a ping that way within a minute.
bool answersPingAs(const std::filesystem::path& socket, uid_t uid);

// Links an idle application keeps open: one client process of one thread,
// running as `uid`, opens `count` links and pings on each; the links the
// service answered within a minute stay open (each holds the service's
// reader and writer) until this ends.
class HeldLinks {
public:
    HeldLinks(const std::filesystem::path& socket, uid_t uid, int count);
    ~HeldLinks();
    HeldLinks(const HeldLinks&) = delete;
    HeldLinks& operator=(const HeldLinks&) = delete;

    // How many the service answered and holds.
    int held() const { return held_; }

private:
    pid_t client_ = -1;
    int held_ = 0;
};

} // namespace ostrel::test
