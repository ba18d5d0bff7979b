// Why a download (model pack, update feed or archive) failed, with a
// description for the log; the windows word the failure by its case (and a
// transport failure's network reason) in the interface's language.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace ostrel {

class OstrelDownloadError : public std::exception {
public:
    enum class Case {
        invalidURL,     // the request address cannot be formed (payload: repo or file path)
        httpStatus,     // the hub answered outside 200-299
        unsafePath,     // the listing names a path outside the pack folder, or one crosses a symlink
        sizeMismatch,   // a transfer that declared its own length differs from the listed size
        invalidListing, // the listing is not the expected JSON array
        transport,      // network, TLS, time-out, refused redirect (payload: libcurl's text)
        cancelled,
        tooLarge,       // the answer exceeds the caller's byte cap (status: the cap)
        cutShort,       // a body that ended with its connection is not known whole (reason: what showed it)
    };
    // What a transport failure was, as far as the transfer could tell; the
    // interface words it, the library's own text goes to the log.
    enum class Network {
        other,
        unreachable, // no route, no network, a name that does not resolve
        refused,     // nothing accepts connections at the address
        timedOut,    // no connection in time, or the transfer stalled
        insecure,    // no verified TLS connection
        interrupted, // the connection broke off mid-transfer
    };

    static OstrelDownloadError invalidURL(std::string what);
    static OstrelDownloadError httpStatus(int64_t status, std::string what);
    static OstrelDownloadError unsafePath(std::string path);
    static OstrelDownloadError sizeMismatch(std::string path, int64_t expected, int64_t received);
    static OstrelDownloadError invalidListing(std::string reason);
    static OstrelDownloadError transport(std::string what, std::string reason, Network network = Network::other);
    static OstrelDownloadError cancelled();
    static OstrelDownloadError tooLarge(std::string what, int64_t limit);
    static OstrelDownloadError cutShort(std::string what, std::string reason);

    Case kind() const { return case_; }
    int64_t status() const { return status_; }  // httpStatus; expected size for sizeMismatch
    int64_t received() const { return received_; }
    const std::string& subject() const { return subject_; } // repo or file path
    const std::string& reason() const { return reason_; }
    Network network() const { return network_; } // transport; other for the rest
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const OstrelDownloadError& other) const
    {
        return case_ == other.case_ && status_ == other.status_ && received_ == other.received_
            && subject_ == other.subject_ && reason_ == other.reason_ && network_ == other.network_;
    }

private:
    OstrelDownloadError(Case c, std::string subject, int64_t status, int64_t received, std::string reason);
    Case case_;
    Network network_ = Network::other;
    std::string subject_;
    int64_t status_ = 0;
    int64_t received_ = 0;
    std::string reason_;
    std::string description_;
};

} // namespace ostrel
