/*
 * Sorts a failed download's exception into a DownloadFailure and maps each failure to a text key.
 * of() rethrows the exception to learn its type. Download errors go through ofDownload, which
 * hands transport faults to ofNetwork and groups HTTP statuses. System errors go through ofSystem
 * by errno value, and anything else is other. key() and text() then give the interface's words for
 * the failure.
 */
#include "OstrelApp/ModelDownloads/DownloadFailure.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelPlatform/Net/OstrelDownloadError.hpp"

#include <cerrno>
#include <system_error>

namespace ostrel::DownloadFailures {
namespace {

DownloadFailure ofNetwork(OstrelDownloadError::Network network)
{
    using N = OstrelDownloadError::Network;
    switch (network) {
    case N::unreachable: return DownloadFailure::unreachable;
    case N::refused: return DownloadFailure::refused;
    case N::timedOut: return DownloadFailure::timedOut;
    case N::insecure: return DownloadFailure::insecure;
    case N::interrupted: return DownloadFailure::interrupted;
    case N::other: break;
    }
    return DownloadFailure::other;
}

DownloadFailure ofDownload(const OstrelDownloadError& error)
{
    using C = OstrelDownloadError::Case;
    switch (error.kind()) {
    case C::transport: return ofNetwork(error.network());
    case C::httpStatus:
        // 404 and 410 are checked before the 4xx range so they read as notOnServer; e.g. 403 gives
        // rejected, while 503 or 302 gives serverFailed.
        if (error.status() == 404 || error.status() == 410)
            return DownloadFailure::notOnServer;
        return error.status() >= 400 && error.status() < 500 ? DownloadFailure::rejected : DownloadFailure::serverFailed;
    case C::cutShort: return DownloadFailure::interrupted;
    case C::invalidURL:
    case C::unsafePath:
    case C::sizeMismatch:
    case C::invalidListing:
    case C::tooLarge: return DownloadFailure::unexpectedAnswer;
    // A cancelled transfer maps to other; runTransfer returns its own cancelled end before it ever
    // calls of().
    case C::cancelled: break;
    }
    return DownloadFailure::other;
}

DownloadFailure ofSystem(const std::error_code& code)
{
    // Codes of any other category carry values that are not errno numbers, so they are not
    // compared with ENOSPC and the rest.
    if (code.category() != std::generic_category() && code.category() != std::system_category())
        return DownloadFailure::diskFailed;
    switch (code.value()) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return DownloadFailure::diskFull;
    case EROFS: return DownloadFailure::readOnly;
    case EACCES:
    case EPERM: return DownloadFailure::notPermitted;
    default: return DownloadFailure::diskFailed;
    }
}

} // namespace

DownloadFailure of(const std::exception_ptr& error)
{
    try {
        // Rethrowing lets the catch clauses below sort the stored exception by type, most specific
        // first.
        std::rethrow_exception(error);
    } catch (const OstrelDownloadError& e) {
        return ofDownload(e);
    } catch (const std::system_error& e) { // filesystem_error too
        return ofSystem(e.code());
    } catch (...) {
    }
    // Reached only from the catch-all, for an exception of any other type.
    return DownloadFailure::other;
}

std::string_view key(DownloadFailure failure)
{
    switch (failure) {
    case DownloadFailure::unreachable: return "download.failed.unreachable";
    case DownloadFailure::refused: return "download.failed.refused";
    case DownloadFailure::timedOut: return "download.failed.timedOut";
    case DownloadFailure::insecure: return "download.failed.insecure";
    case DownloadFailure::interrupted: return "download.failed.interrupted";
    case DownloadFailure::notOnServer: return "download.failed.notOnServer";
    case DownloadFailure::rejected: return "download.failed.rejected";
    case DownloadFailure::serverFailed: return "download.failed.serverFailed";
    case DownloadFailure::unexpectedAnswer: return "download.failed.unexpectedAnswer";
    case DownloadFailure::diskFull: return "download.failed.diskFull";
    case DownloadFailure::readOnly: return "download.failed.readOnly";
    case DownloadFailure::notPermitted: return "download.failed.notPermitted";
    case DownloadFailure::diskFailed: return "download.failed.diskFailed";
    case DownloadFailure::other: break;
    }
    // other, and any value outside the enum, gets the generic key.
    return "download.failed.other";
}

std::string text(const AppStrings& strings, DownloadFailure failure) { return strings.text(key(failure)); }

} // namespace ostrel::DownloadFailures
