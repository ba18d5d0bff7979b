#include "OstrelPlatform/Hashing/Sha256.hpp"

#include "OstrelCore/Storage/UniqueFd.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

namespace ostrel {

void Sha256::FreeContext::operator()(evp_md_ctx_st* ctx) const
{
    EVP_MD_CTX_free(ctx);
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new())
{
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size)
{
    if (ok_)
        ok_ = EVP_DigestUpdate(ctx_.get(), data, size) == 1;
}

std::optional<std::string> Sha256::finish()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1)
        return std::nullopt;
    ok_ = false;
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::optional<std::string> Sha256::ofFile(const std::filesystem::path& file)
{
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    return ofDescriptor(fd.get());
}

std::optional<std::string> Sha256::ofDescriptor(int fd, const std::stop_token& stop, std::uint64_t maxBytes)
{
    Sha256 hash;
    constexpr std::size_t chunk = 1 << 20;
    const std::unique_ptr<unsigned char[]> buffer(new unsigned char[chunk]);
    std::uint64_t left = maxBytes;
    while (left > 0) {
        if (stop.stop_requested())
            return std::nullopt;
        const ssize_t n = ::read(fd, buffer.get(), std::size_t(std::min<std::uint64_t>(chunk, left)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        hash.update(buffer.get(), std::size_t(n));
        left -= std::uint64_t(n);
    }
    return hash.finish();
}

} // namespace ostrel
