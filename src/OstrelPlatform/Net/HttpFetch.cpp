/*
 * Runs one GET through libcurl and turns its outcome into either a result or an
 * OstrelDownloadError. checkedURL decides in advance which addresses may be fetched, using
 * isLoopbackHost for plain http. getString and getToFile each fill a Transfer and hand it to
 * perform, which sets up the handle and runs it. While the transfer runs, libcurl calls onWrite
 * and onTransferInfo with that same Transfer, which carries the byte count, the cap and any write
 * error between them. After the transfer, perform turns libcurl's code, these flags and the HTTP
 * status into one exception or a normal return.
 */
#include "OstrelPlatform/Net/HttpFetch.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include <curl/curl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ostrel::HttpFetch {
namespace {

// "localhost", "[::1]", or literally an IPv4 address in 127.0.0.0/8 (four
// decimal parts of 0-255): never a name that merely starts like one.
bool isLoopbackHost(std::string_view host)
{
    if (host == "localhost" || host == "[::1]")
        return true;
    int parts = 0;
    while (!host.empty()) {
        const size_t dot = std::min(host.find('.'), host.size());
        const std::string_view part = host.substr(0, dot);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos
            || std::stoi(std::string(part)) > 255 || (parts == 0 && part != "127"))
            return false;
        ++parts;
        if (dot == host.size())
            break;
        host.remove_prefix(dot + 1);
        if (host.empty())
            return false; // a trailing dot
    }
    return parts == 4;
}

void initCurlOnce()
{
    // C++ runs a function-local static's initializer once, even when several threads arrive
    // together, so curl_global_init runs before the first easy handle and never twice.
    static const bool done = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)done;
}

// What a failed transfer met, from libcurl's code and, for a connection
// that failed, the system's error number behind it.
OstrelDownloadError::Network networkOf(CURLcode code, long osErrno, bool refusedPlainRedirect)
{
    using N = OstrelDownloadError::Network;
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return refusedPlainRedirect ? N::insecure : N::other;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return N::unreachable;
    case CURLE_COULDNT_CONNECT:
        // CURLE_COULDNT_CONNECT becomes refused with ECONNREFUSED, timedOut with ETIMEDOUT, and
        // unreachable with any other number.
        if (osErrno == ECONNREFUSED)
            return N::refused;
        return osErrno == ETIMEDOUT ? N::timedOut : N::unreachable;
    case CURLE_OPERATION_TIMEDOUT:
        return N::timedOut;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return N::insecure;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return N::interrupted;
    default:
        return N::other;
    }
}

// Lets unique_ptr free the easy handle on every exit from perform, including the ones that throw.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// One GET: the body goes to a string or a file descriptor, error bodies are discarded.
struct Transfer {
    // perform sets this just before the transfer, so that the callbacks can read the response code
    // through it.
    CURL* curl = nullptr;
    const Request* request = nullptr;
    // Exactly one destination is used: getString sets body, while getToFile sets fd and leaves
    // body null.
    std::string* body = nullptr;
    int fd = -1;
    // Holds errno from a failed write, or EIO for a write that took nothing; perform rethrows it
    // as a filesystem_error.
    int writeErrno = 0;
    bool tooLarge = false;
    std::uint64_t received = 0;
    bool delimited = false;

    // Asks for the code of the answer now arriving, so each callback can tell a 2xx body from a
    // redirect's or an error's.
    bool success() const
    {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return code >= 200 && code <= 299;
    }
};

// Returning less than the bytes given makes libcurl stop with CURLE_WRITE_ERROR; perform tells the
// two such cases apart by writeErrno and tooLarge.
size_t onWrite(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // A non-2xx body is accepted and dropped, so it neither counts against the cap nor reaches the
    // destination.
    if (!t->success())
        return bytes;
    // With maxBytes 100 and 80 already received, a 30-byte piece is refused whole. With maxBytes
    // 0, the first byte is refused.
    if (t->received + bytes > t->request->maxBytes) {
        t->tooLarge = true;
        return 0;
    }
    if (t->body) {
        t->body->append(data, bytes);
    } else {
        size_t done = 0;
        // write may take only part of a piece, so the loop resumes where it stopped, and an
        // interrupted call is simply retried.
        while (done < bytes) {
            const ssize_t n = ::write(t->fd, data + done, bytes - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                t->writeErrno = n < 0 ? errno : EIO;
                return 0;
            }
            done += size_t(n);
        }
    }
    t->received += bytes;
    return bytes;
}

// A nonzero return makes libcurl abort with CURLE_ABORTED_BY_CALLBACK; perform reports that as
// cancelled only when the stop token is set.
int onTransferInfo(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    auto* t = static_cast<Transfer*>(user);
    if (t->request->stop.stop_requested())
        return 1;
    // Progress moves only when the size is known and the answer is a 2xx, and the fraction is
    // clamped at 1 for a body longer than announced.
    if (t->request->progress && total > 0 && t->success())
        t->request->progress(std::min(double(now) / double(total), 1.0));
    return 0;
}

// Whether the last answer's body had a declared end that libcurl checked.
bool bodyDelimited(CURL* c)
{
    long version = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &version);
    if (version >= CURL_HTTP_VERSION_2_0)
        return true; // a stream ends with its own flag, a reset is an error
    curl_off_t length = -1;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
        return true;
    struct curl_header* encoding = nullptr;
    // Request -1: the last response, after any redirect.
    if (curl_easy_header(c, "Transfer-Encoding", 0, CURLH_HEADER, -1, &encoding) != CURLHE_OK || !encoding->value)
        return false;
    // Lowercasing lets "Chunked" match, and a list such as "gzip, chunked" matches too.
    std::string value(encoding->value);
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    return value.find("chunked") != std::string::npos;
}

// A redirect to plain http, which the rules never follow: curl reports the
// target's protocol as unsupported, with the target as the effective address.
bool refusedPlainRedirect(CURL* c)
{
    long redirects = 0;
    char* url = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirects);
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &url);
    if (redirects < 1 || !url)
        return false;
    std::string scheme(url, std::min<size_t>(std::strlen(url), 7));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    return scheme == "http://";
}

// Runs the transfer for t and throws for every outcome except a finished 2xx; on return, t holds
// the byte count and the delimited flag.
void perform(Transfer& t)
{
    const Request& r = *t.request;
    initCurlOnce();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        throw OstrelDownloadError::transport(r.subject, "cannot start a transfer");
    t.curl = curl.get();
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    // Plain http only reaches here for a loopback address (checkedURL).
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, r.url.starts_with("http://") ? "http,https" : "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Redirects may reach only https, even from a loopback http address. A redirect to http fails
    // as an unsupported protocol, which refusedPlainRedirect recognises.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals, which matters when transfers run on several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that moves nothing for stallSeconds (a minute) has stalled.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // std::max keeps the stall check on even when stallSeconds is zero or negative.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, std::max(1L, r.stallSeconds));
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);

    const CURLcode rc = curl_easy_perform(c);
    // Computed before any throw, while the handle still describes the last answer.
    t.delimited = rc == CURLE_OK && bodyDelimited(c);
    // Cancellation is checked first, so a stop always ends as cancelled; an abort without a stop
    // request falls through to the transport error.
    if (rc == CURLE_ABORTED_BY_CALLBACK && r.stop.stop_requested())
        throw OstrelDownloadError::cancelled();
    // A failed disk write is checked before the cap, since both end as CURLE_WRITE_ERROR.
    if (rc == CURLE_WRITE_ERROR && t.writeErrno != 0)
        throw fs::filesystem_error("cannot write the downloaded file", std::error_code(t.writeErrno, std::generic_category()));
    if (rc == CURLE_WRITE_ERROR && t.tooLarge)
        throw OstrelDownloadError::tooLarge(r.subject, int64_t(r.maxBytes));
    if (rc != CURLE_OK) {
        long osErrno = 0;
        curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &osErrno);
        throw OstrelDownloadError::transport(r.subject, *error ? error : curl_easy_strerror(rc),
                                             networkOf(rc, osErrno, refusedPlainRedirect(c)));
    }
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    // Because redirects are followed, this is the final answer's status.
    if (code < 200 || code > 299)
        throw OstrelDownloadError::httpStatus(code, r.subject);
}

} // namespace

std::optional<std::string> checkedURL(std::string url)
{
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    std::string_view rest;
    bool plain = false;
    if (url.starts_with("https://")) {
        rest = std::string_view(url).substr(8);
    } else if (url.starts_with("http://")) {
        rest = std::string_view(url).substr(7);
        plain = true;
    } else {
        return std::nullopt;
    }
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view host = authority;
    // With no closing "]", find returns npos and npos + 1 wraps to 0, which leaves an empty host
    // that is then refused.
    if (host.starts_with("[")) {
        host = host.substr(0, host.find(']') + 1);
    } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    if (host.empty() || authority.find('@') != std::string_view::npos)
        return std::nullopt;
    if (plain && !isLoopbackHost(host))
        return std::nullopt;
    return url;
}

std::string getString(const Request& request, Received* received)
{
    std::string body;
    Transfer t;
    t.request = &request;
    t.body = &body;
    perform(t);
    // received is filled only when perform returned without throwing.
    if (received)
        *received = {int64_t(t.received), t.delimited};
    return body;
}

// fd belongs to the caller: it is written here but never closed or rewound.
Received getToFile(const Request& request, int fd)
{
    Transfer t;
    t.request = &request;
    t.fd = fd;
    perform(t);
    return {int64_t(t.received), t.delimited};
}

} // namespace ostrel::HttpFetch
