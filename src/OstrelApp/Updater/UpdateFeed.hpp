// The update feed: RSS 2.0 whose items carry the build, display version and
// signed archive in the "urn:com.vendrix.ostrel:update" namespace. Read with
// expat; a document with a DTD is refused (no entity can expand). Items that
// lack a field or carry a bad one are skipped; the highest build wins.
#pragma once

#include "OstrelPlatform/Hashing/Ed25519.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct UpdateItem {
    std::int64_t build = 0;
    std::string displayVersion;
    std::string description; // plain text, may be empty
    std::string archiveURL;
    std::int64_t length = 0;
    Ed25519::Signature signature{};
    bool operator==(const UpdateItem&) const = default;
};

namespace UpdateFeed {

inline constexpr std::string_view xmlNamespace = "urn:com.vendrix.ostrel:update";
inline constexpr std::uint64_t maxFeedBytes = 1 << 20;
inline constexpr std::int64_t maxArchiveBytes = std::int64_t(1) << 30;

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Valid items in document order. Throws Error for a document that is not
// well-formed XML, has a DTD, or is not RSS.
std::vector<UpdateItem> parse(std::string_view xml);
// The item with the highest build (the first of equals); nothing for none.
std::optional<UpdateItem> best(const std::vector<UpdateItem>& items);

} // namespace UpdateFeed
} // namespace ostrel
