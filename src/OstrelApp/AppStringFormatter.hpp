// The application's format strings, filled by our own code so that table text
// (which a user may replace with --strings) never reaches printf.
//   %@                        a text argument
//   %d %i %u %ld %lld %lu %llu an integer, with an optional "0" flag and width
//   %N$@, %N$lld ...          the Nth argument (from 1) instead of the next one
//   %%                        a percent sign
// A placeholder whose argument is missing or of the other type, and any other
// conversion (%s, %n, %f ...), is copied as it stands.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ostrel {

using AppFormatArgument = std::variant<std::int64_t, std::string>;

class AppStringFormatter {
public:
    static std::string format(std::string_view format, std::span<const AppFormatArgument> arguments);
    // The first integer argument, which picks a plural form.
    static const std::int64_t* firstInteger(std::span<const AppFormatArgument> arguments);
};

} // namespace ostrel
