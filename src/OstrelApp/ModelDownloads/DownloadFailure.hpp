// Why a model pack's download failed, as the user is told it: one rule for
// the settings window's model rows and the onboarding's model step, in the
// interface's words and language. The failure's own text (libcurl's, the
// file system's, a repository id) goes to the log, never to the window.
#pragma once

#include <array>
#include <exception>
#include <string>
#include <string_view>

namespace ostrel {

class AppStrings;

enum class DownloadFailure {
    unreachable,      // no network, or the server's name does not resolve
    refused,          // the server refused the connection
    timedOut,         // no answer in time, or the transfer stalled
    insecure,         // no verified secure connection, or a redirect to plain http
    interrupted,      // the connection broke off, or a body ended before it was known whole
    notOnServer,      // HTTP 404 or 410
    rejected,         // another refusal of the request (HTTP 4xx)
    serverFailed,     // the server's own trouble (HTTP 5xx and the rest)
    unexpectedAnswer, // a listing, size or path the rules refuse
    diskFull,
    readOnly,
    notPermitted,
    diskFailed, // another failure to write the pack
    other,
};

namespace DownloadFailures {

inline constexpr std::array all{DownloadFailure::unreachable, DownloadFailure::refused,      DownloadFailure::timedOut,
                                DownloadFailure::insecure,    DownloadFailure::interrupted,  DownloadFailure::notOnServer,
                                DownloadFailure::rejected,    DownloadFailure::serverFailed, DownloadFailure::unexpectedAnswer,
                                DownloadFailure::diskFull,    DownloadFailure::readOnly,     DownloadFailure::notPermitted,
                                DownloadFailure::diskFailed,  DownloadFailure::other};

// What a transfer's exception (OstrelDownloadError, a file-system error, any
// other) was.
DownloadFailure of(const std::exception_ptr& error);
// "download.failed." and a word per failure.
std::string_view key(DownloadFailure failure);
// The failure in the user's words, to fill a window's "failed: %@" format.
std::string text(const AppStrings& strings, DownloadFailure failure);

} // namespace DownloadFailures
} // namespace ostrel
