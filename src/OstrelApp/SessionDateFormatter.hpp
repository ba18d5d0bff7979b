// Dates of sessions as the menu shows them: a fixed ICU pattern in the
// en_US_POSIX locale (Latin digits, Gregorian calendar, whatever the user's
// settings) and the system's time zone (TZ honoured). Build one and use it
// for every row of a menu build.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel {

class SessionDateFormatter {
public:
    // e.g. "dd.MM.yyyy HH:mm" (rows) or "HH:mm" (notifications).
    explicit SessionDateFormatter(std::string_view pattern);
    ~SessionDateFormatter();
    SessionDateFormatter(const SessionDateFormatter&) = delete;
    SessionDateFormatter& operator=(const SessionDateFormatter&) = delete;

    std::string format(std::chrono::system_clock::time_point date) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ostrel
