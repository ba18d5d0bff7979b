/*
 * Builds each download failure through one private constructor: every named factory passes a case,
 * subject, status, received count and reason, and the constructor writes the log description from
 * them once, so what() hands out a string the error itself owns. The status field carries a
 * different value per case: the HTTP status for httpStatus, the listed size for sizeMismatch and
 * the byte cap for tooLarge; other cases pass 0.
 */
#include "OstrelPlatform/Net/OstrelDownloadError.hpp"

namespace ostrel {

OstrelDownloadError::OstrelDownloadError(Case c, std::string subject, int64_t status, int64_t received, std::string reason)
    : case_(c), subject_(std::move(subject)), status_(status), received_(received), reason_(std::move(reason))
{
    // Every case sets description_. For example, sizeMismatch("a.bin", 100, 90) reads status_ as
    // the listed size and gives "downloaded 90 bytes of a.bin, the listing says 100".
    switch (case_) {
    case Case::invalidURL:
        description_ = "cannot form the download address for " + subject_;
        break;
    case Case::httpStatus:
        description_ = "the server answered HTTP " + std::to_string(status_) + " for " + subject_;
        break;
    case Case::unsafePath:
        description_ = "the model listing names an unsafe path: " + subject_;
        break;
    case Case::sizeMismatch:
        description_ = "downloaded " + std::to_string(received_) + " bytes of " + subject_ + ", the listing says "
            + std::to_string(status_);
        break;
    case Case::invalidListing:
        description_ = "the model listing could not be read: " + reason_;
        break;
    case Case::transport:
        description_ = "download of " + subject_ + " failed: " + reason_;
        break;
    case Case::cancelled:
        description_ = "the download was cancelled";
        break;
    case Case::tooLarge:
        description_ = "download of " + subject_ + " is larger than " + std::to_string(status_) + " bytes";
        break;
    case Case::cutShort:
        description_ = "download of " + subject_ + " ended before it was whole: " + reason_;
        break;
    }
}

OstrelDownloadError OstrelDownloadError::invalidURL(std::string what) { return {Case::invalidURL, std::move(what), 0, 0, {}}; }
OstrelDownloadError OstrelDownloadError::httpStatus(int64_t status, std::string what)
{
    return {Case::httpStatus, std::move(what), status, 0, {}};
}
OstrelDownloadError OstrelDownloadError::unsafePath(std::string path) { return {Case::unsafePath, std::move(path), 0, 0, {}}; }
OstrelDownloadError OstrelDownloadError::sizeMismatch(std::string path, int64_t expected, int64_t received)
{
    return {Case::sizeMismatch, std::move(path), expected, received, {}};
}
// The subject stays empty here, so for this case the description carries only the reason.
OstrelDownloadError OstrelDownloadError::invalidListing(std::string reason)
{
    return {Case::invalidListing, {}, 0, 0, std::move(reason)};
}
OstrelDownloadError OstrelDownloadError::transport(std::string what, std::string reason, Network network)
{
    // network_ is not a constructor parameter, so only this factory sets it, after construction;
    // every other case keeps the default other, which operator== also compares.
    OstrelDownloadError error{Case::transport, std::move(what), 0, 0, std::move(reason)};
    error.network_ = network;
    return error;
}
OstrelDownloadError OstrelDownloadError::cancelled() { return {Case::cancelled, {}, 0, 0, {}}; }
// The cap travels in status_, so status() answers the limit for this case.
OstrelDownloadError OstrelDownloadError::tooLarge(std::string what, int64_t limit)
{
    return {Case::tooLarge, std::move(what), limit, 0, {}};
}
OstrelDownloadError OstrelDownloadError::cutShort(std::string what, std::string reason)
{
    return {Case::cutShort, std::move(what), 0, 0, std::move(reason)};
}

} // namespace ostrel
