// Why a download (model pack, update feed or archive) failed, with a readable description. The settings and
// onboarding windows show what() to the user.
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
        sizeMismatch,   // the transfer's size differs from the listed one
        invalidListing, // the listing is not the expected JSON array
        transport,      // network, TLS, time-out, refused redirect (payload: libcurl's text)
        cancelled,
        tooLarge,       // the answer exceeds the caller's byte cap (status: the cap)
    };

    static OstrelDownloadError invalidURL(std::string what);
    static OstrelDownloadError httpStatus(int64_t status, std::string what);
    static OstrelDownloadError unsafePath(std::string path);
    static OstrelDownloadError sizeMismatch(std::string path, int64_t expected, int64_t received);
    static OstrelDownloadError invalidListing(std::string reason);
    static OstrelDownloadError transport(std::string what, std::string reason);
    static OstrelDownloadError cancelled();
    static OstrelDownloadError tooLarge(std::string what, int64_t limit);

    Case kind() const { return case_; }
    int64_t status() const { return status_; }  // httpStatus; expected size for sizeMismatch
    int64_t received() const { return received_; }
    const std::string& subject() const { return subject_; } // repo or file path
    const std::string& reason() const { return reason_; }
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const OstrelDownloadError& other) const
    {
        return case_ == other.case_ && status_ == other.status_ && received_ == other.received_
            && subject_ == other.subject_ && reason_ == other.reason_;
    }

private:
    OstrelDownloadError(Case c, std::string subject, int64_t status, int64_t received, std::string reason);
    Case case_;
    std::string subject_;
    int64_t status_ = 0;
    int64_t received_ = 0;
    std::string reason_;
    std::string description_;
};

} // namespace ostrel
