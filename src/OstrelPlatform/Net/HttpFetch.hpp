// One HTTP GET over libcurl with the rules every download of the programs
// follows: https (TLS verified, redirects to https only), or plain http to a
// loopback address for tests; a byte cap; cancellation through a stop token.
// Used by the model downloader and the updater's feed and archive transport.
#pragma once

#include "OstrelPlatform/Net/OstrelDownloadError.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace ostrel::HttpFetch {

// The address without trailing "/" when it is "https://host[:port]..." or
// "http://<loopback>[:port]..." with no user information; nothing otherwise.
std::optional<std::string> checkedURL(std::string url);

struct Request {
    std::string url;     // passed through checkedURL by the caller
    std::string subject; // named in errors
    std::uint64_t maxBytes = 0;
    std::function<void(double)> progress; // a fraction in [0, 1], on the calling thread
    std::stop_token stop;
    long stallSeconds = 60; // no byte for this long ends the transfer (transport)
};

// How a 2xx answer's body ended. `delimited` when the transfer itself said
// where (a Content-Length, a chunked transfer's last chunk, the end of an
// HTTP/2 or HTTP/3 stream): libcurl then fails a body that stops short. A
// body that ends only with its connection (HTTP/1 with neither) may have
// been cut anywhere, and the transfer cannot tell.
struct Received {
    std::int64_t bytes = 0;
    bool delimited = false;
};

// The body of a 2xx answer. Throws OstrelDownloadError (httpStatus,
// transport, tooLarge, cancelled).
std::string getString(const Request& request, Received* received = nullptr);
// Writes the body of a 2xx answer to `fd`. Throws as getString, and
// std::filesystem::filesystem_error when a write fails.
Received getToFile(const Request& request, int fd);

} // namespace ostrel::HttpFetch
