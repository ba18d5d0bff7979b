// The shared user-defaults file as another program (or a user) left it: read
// through the store, every key through every typed reader, never a throw.
#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"
#include "fuzz/FuzzInput.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto file = ostrel::fuzz::asFile(data, size, "com.vendrix.Ostrel.json");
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
    return 0;
}
