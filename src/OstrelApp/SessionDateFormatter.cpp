/*
 * Wraps an ICU SimpleDateFormat behind a pimpl, keeping ICU headers out of the header. The
 * constructor builds the formatter once, and format reuses it for each date.
 */
#include "OstrelApp/SessionDateFormatter.hpp"

#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace ostrel {

struct SessionDateFormatter::Impl {
    std::unique_ptr<icu::SimpleDateFormat> format;
};

SessionDateFormatter::SessionDateFormatter(std::string_view pattern)
    : impl_(std::make_unique<Impl>())
{
    UErrorCode status = U_ZERO_ERROR;
    auto format = std::make_unique<icu::SimpleDateFormat>(
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))),
        icu::Locale("en_US_POSIX"), status);
    // A bad pattern leaves format null, so format() returns an empty string.
    if (U_FAILURE(status))
        return;
    // adoptTimeZone takes ownership of the zone createDefault returns.
    format->adoptTimeZone(icu::TimeZone::createDefault());
    impl_->format = std::move(format);
}

SessionDateFormatter::~SessionDateFormatter() = default;

std::string SessionDateFormatter::format(std::chrono::system_clock::time_point date) const
{
    if (!impl_->format)
        return {};
    // UDate counts milliseconds since the epoch as a double.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString text;
    impl_->format->format(static_cast<UDate>(millis), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace ostrel
