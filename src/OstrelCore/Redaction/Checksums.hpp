// Check-digit rules that turn a number-shaped match into verified personal
// data: payment cards, Russian taxpayer (INN), insurance (SNILS) and state
// registration (OGRN) numbers, and IBANs.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace ostrel::Checksums {

// Digit values, most significant first.
bool luhnValid(std::span<const int64_t> digits);
bool innValid(std::span<const int64_t> digits);
bool snilsValid(std::span<const int64_t> digits);
bool ogrnValid(std::span<const int64_t> digits);
// The matched text itself (spaces allowed, any case); ISO 13616 mod 97.
bool ibanValid(std::string_view text);

} // namespace ostrel::Checksums
