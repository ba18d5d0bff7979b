// A file's name and first bytes as the media signature check reads them: any
// bytes and any extension give an answer, never a fault, and the answer does
// not depend on the extension's case or its leading ".".
#include "OstrelPlatform/Media/MediaSignature.hpp"
#include "fuzz/FuzzInput.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ostrel::MediaSignature::nameAndBytesAgree;
    // The first line is the extension, the rest the file's head.
    const std::string_view input = ostrel::fuzz::text(data, size);
    const auto newline = input.find('\n');
    const std::string extension(input.substr(0, std::min(newline, input.size())));
    const std::string_view rest = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
    const std::span<const std::uint8_t> head(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
    const bool agree = nameAndBytesAgree(extension, head);
    std::string upper = extension;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    if (nameAndBytesAgree(upper, head) != agree || (!extension.starts_with('.') && nameAndBytesAgree("." + extension, head) != agree))
        std::abort();
    return 0;
}
