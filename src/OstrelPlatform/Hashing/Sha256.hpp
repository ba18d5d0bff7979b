// SHA-256 fed piece by piece, so a file of any size hashes in constant memory.
// Used by the session finaliser, the model import and ostrelctl.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

struct evp_md_ctx_st;

namespace ostrel {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    // 64 lower-case hex digits; nothing when any step failed. Call once.
    std::optional<std::string> finish();

    // The file's bytes read in 1 MiB chunks; nothing when it cannot be opened
    // or a read fails (a hash of part of the file would be a wrong answer).
    static std::optional<std::string> ofFile(const std::filesystem::path& file);
    // The same over an open descriptor, from its offset to its end but never
    // past `maxBytes` (a file of the kernel's may report 0 bytes and serve
    // without end); nothing also once `stop` is requested (checked before
    // each chunk).
    static std::optional<std::string> ofDescriptor(int fd, const std::stop_token& stop = {},
                                                   std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max());

private:
    struct FreeContext {
        void operator()(evp_md_ctx_st* ctx) const;
    };
    std::unique_ptr<evp_md_ctx_st, FreeContext> ctx_;
    bool ok_ = false;
};

} // namespace ostrel
