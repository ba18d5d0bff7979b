// The user-defaults store on disk: one JSON object per domain, shared by the
// application and the service. Every write is per key under a lock on a side
// file, so two processes writing different keys never lose each other's work.
#pragma once

#include "OstrelCore/Settings/UserDefaults.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

namespace ostrel {

class JsonFileUserDefaults final : public UserDefaults {
public:
    // A file past either bound is not read: it is kept aside under another
    // name (a link is left in place) and the store starts empty. A FIFO or a
    // device at the path is never opened for more than a look.
    static constexpr std::uint64_t maxFileBytes = 16 << 20;
    static constexpr std::size_t maxNestingDepth = 256;

    // The file need not exist; its folder is created (0700) on the first write.
    explicit JsonFileUserDefaults(std::filesystem::path file);

    // The standard store of both programs: Paths::userDefaultsFile(). The same
    // object while that path stays the same.
    static std::shared_ptr<JsonFileUserDefaults> standard();

    const std::filesystem::path& file() const { return file_; }

    std::optional<DefaultsValue> object(std::string_view key) const override;
    void set(std::string_view key, DefaultsValue value) override;
    void remove(std::string_view key) override;
    std::vector<std::string> keys() const override;

    // How values look in the file: plain JSON, except binary data, written as
    // {"$data": "<base64>"}; a dictionary key that starts with "$" gets one
    // more "$" so no dictionary can pass for data.
    static nlohmann::json encodeForFile(const DefaultsValue& value);
    static DefaultsValue decodeFromFile(const nlohmann::json& value);

private:
    struct Snapshot;
    std::shared_ptr<const DefaultsValue> snapshot() const;
    void update(std::string_view key, const DefaultsValue* value);

    std::filesystem::path file_;
    mutable std::mutex cacheLock_; // guards cache_ only; never held across I/O
    mutable std::shared_ptr<const Snapshot> cache_;
};

} // namespace ostrel
