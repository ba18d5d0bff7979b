// The shared user-defaults file as another program (or a user) left it: read
// through the store, every key through every typed reader, never a throw.
// An input that begins with 'D' and three bytes of depth (big-endian) stands
// for its rest nested that deep in arrays under one key, so short inputs
// reach the depths (a million and more) that a hostile file can hold.
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "fuzz/FuzzInput.hpp"

#include <algorithm>
#include <filesystem>
#include <string>

namespace {

constexpr std::size_t maxDepth = 4'000'000;

std::string contents(const uint8_t* data, size_t size)
{
    if (size < 4 || data[0] != 'D')
        return std::string(reinterpret_cast<const char*>(data), size);
    const std::size_t depth = std::min<std::size_t>((std::size_t(data[1]) << 16) | (data[2] << 8) | data[3], maxDepth);
    return "{\"k\":" + std::string(depth, '[') + std::string(reinterpret_cast<const char*>(data) + 4, size - 4)
        + std::string(depth, ']') + "}";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text = contents(data, size);
    const auto file = ostrel::fuzz::asFile(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                           "com.vendrix.Ostrel.json");
    ostrel::JsonFileUserDefaults store(file);
    for (const auto& key : store.keys()) {
        (void)store.object(key);
        (void)store.boolean(key);
        (void)store.integer(key);
        (void)store.number(key);
        (void)store.string(key);
        (void)store.data(key);
        (void)store.array(key);
        (void)store.dictionary(key);
    }
    // An unreadable file is kept aside; a deep one is megabytes, so none may pile up.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().rfind("com.vendrix.Ostrel.json.unreadable-", 0) == 0)
            std::filesystem::remove(entry.path());
    return 0;
}
