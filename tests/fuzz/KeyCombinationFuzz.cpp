// A shortcut's text as the user defaults, the settings recorder and ostrelctl
// give it: refused, or a combination whose canonical text reads back as the
// same combination and prints unchanged.
#include "OstrelApp/KeyCombination.hpp"
#include "fuzz/FuzzInput.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto combination = ostrel::KeyCombination::parse(ostrel::fuzz::text(data, size));
    if (!combination)
        return 0;
    const auto text = combination->text();
    const auto again = ostrel::KeyCombination::parse(text);
    if (!again || *again != *combination || again->text() != text)
        std::abort();
    (void)combination->global();
    return 0;
}
