// How the updater reaches its feed and archives: a seam so the update logic
// runs against a fake in timing tests; HttpUpdateTransport is the real one.
#pragma once

#include "OstrelPlatform/Net/HttpFetch.hpp"

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

namespace ostrel {

class UpdateTransport {
public:
    virtual ~UpdateTransport() = default;
    // The body (at most maxBytes), or OstrelDownloadError.
    virtual std::string fetch(const std::string& url, std::uint64_t maxBytes, std::stop_token stop) = 0;
    // Writes the body (at most maxBytes) to fd and returns its length, or
    // throws OstrelDownloadError / std::filesystem::filesystem_error.
    virtual std::int64_t download(const std::string& url, int fd, std::uint64_t maxBytes,
                                  const std::function<void(double)>& progress, std::stop_token stop) = 0;
};

// libcurl under the downloads' rules (HttpFetch); addresses that break the
// https / loopback-http rule are refused as invalidURL before any request.
class HttpUpdateTransport final : public UpdateTransport {
public:
    std::string fetch(const std::string& url, std::uint64_t maxBytes, std::stop_token stop) override
    {
        return HttpFetch::getString({checked(url), "the update feed", maxBytes, {}, stop});
    }
    std::int64_t download(const std::string& url, int fd, std::uint64_t maxBytes,
                          const std::function<void(double)>& progress, std::stop_token stop) override
    {
        return HttpFetch::getToFile({checked(url), "the update archive", maxBytes, progress, stop}, fd).bytes;
    }

private:
    static std::string checked(const std::string& url)
    {
        auto ok = HttpFetch::checkedURL(url);
        if (!ok)
            throw OstrelDownloadError::invalidURL(url);
        return *ok;
    }
};

} // namespace ostrel
