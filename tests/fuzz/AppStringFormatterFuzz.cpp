// A format string from a string table (which --strings lets anyone replace),
// filled with a fixed set of arguments: it must never crash or run away.
#include "OstrelApp/AppStringFormatter.hpp"
#include "fuzz/FuzzInput.hpp"

#include <array>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace ostrel;
    const std::array<AppFormatArgument, 4> arguments{std::int64_t(-7), std::string("call"), std::int64_t(1) << 62,
                                                     std::string()};
    (void)AppStringFormatter::format(fuzz::text(data, size), arguments);
    return 0;
}
