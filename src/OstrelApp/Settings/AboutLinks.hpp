// The About tab's outside addresses: the maker's site and the credit line's
// two pages on the model hub (the speech model's author and the organisation
// that published it).
#pragma once

#include <string_view>

namespace ostrel::AboutLinks {

inline constexpr std::string_view website = "https://vendrix.app/ostrel";
inline constexpr std::string_view modelAuthor = "https://huggingface.co/salute-developers";
inline constexpr std::string_view organisation = "https://huggingface.co/ai-sage";
// The organisation's name as the credit line must contain it to be linked.
inline constexpr std::string_view organisationName = "AI Sage";

} // namespace ostrel::AboutLinks
