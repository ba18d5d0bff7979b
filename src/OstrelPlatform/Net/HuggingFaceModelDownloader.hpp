// Fetches a model pack from the model hub into the models folder: lists the
// repository's files, downloads them one after another into the pack folder
// and reports one overall progress value. Used by the onboarding and settings
// windows (downloads) and the service (defaultModelsRoot).
#pragma once

#include "OstrelPlatform/Net/OstrelDownloadError.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// What a hub may make us hold: a listing's entries, a file the listing gives
// no size for, and a whole pack (listed sizes included).
struct DownloadLimits {
    size_t maxListingEntries = 10000;
    std::uint64_t maxUnlistedFileBytes = std::uint64_t(8) << 30;
    std::uint64_t maxPackBytes = std::uint64_t(64) << 30;
    long stallSeconds = 60; // a transfer that moves no byte for this long fails
};

class HuggingFaceModelDownloader {
public:
    // One file of the hub's listing. size is 0 when the listing gives none.
    struct RepoFile {
        std::string path;
        int64_t size = 0;
        bool sizeListed = false;
        bool operator==(const RepoFile&) const = default;
    };
    // A fraction in [0, 1], called on the downloading thread.
    using Progress = std::function<void(double)>;

    // modelsRoot: nothing = defaultModelsRoot(). baseURL: nothing = hubBaseURL().
    explicit HuggingFaceModelDownloader(std::optional<std::filesystem::path> modelsRoot = std::nullopt,
                                        std::optional<std::string> baseURL = std::nullopt, DownloadLimits limits = {});

    const std::filesystem::path& modelsRoot() const { return modelsRoot_; }
    // ModelCatalog::modelsRoot().
    static std::filesystem::path defaultModelsRoot();
    // OSTREL_HUB_BASE_URL (https, or plain http to a loopback address only),
    // else the public hub.
    static std::string hubBaseURL();

    // Lists, then fetches every file missing in `into` in listing order, the
    // files at or below one of `fetchLast` (paths relative to `into`: a pack's
    // markers) after all others, so an interrupted download never leaves a
    // pack that looks installed. A listing with an unsafe path is refused
    // before anything is written. Files already moved into place stay when a
    // later one fails. Throws OstrelDownloadError, or
    // std::filesystem::filesystem_error for local failures.
    void downloadModel(std::string_view repo, const std::filesystem::path& into, const Progress& progress = {},
                       std::stop_token stop = {}, const std::vector<std::string>& fetchLast = {}) const;
    // One file; skipped (reporting 1.0) when anything exists at its place. A
    // listed size must match the bytes received; the transfer stops as soon as
    // it passes the listed size (or, unlisted, `maxBytes`, default the limit
    // for an unlisted file): OstrelDownloadError::tooLarge. A file is moved
    // into place only once it is known whole: by its listed size, the
    // transfer's own end, or else its structure (ModelFileWholeness);
    // otherwise OstrelDownloadError::cutShort and nothing of it is kept.
    void downloadFile(std::string_view repo, const RepoFile& file, const std::filesystem::path& into,
                      const Progress& onProgress = {}, std::stop_token stop = {},
                      std::optional<std::uint64_t> maxBytes = std::nullopt) const;
    void downloadFile(std::string_view repo, std::string_view filePath, const std::filesystem::path& into,
                      const Progress& onProgress = {}, std::stop_token stop = {}) const;

    // Entries of type "file" only, in listing order.
    std::vector<RepoFile> listRepoFilesWithSizes(std::string_view repo, std::stop_token stop = {}) const;
    std::vector<std::string> listRepoFiles(std::string_view repo, std::stop_token stop = {}) const;

    // Nothing when the address cannot be formed (bad base, unsafe repo or path).
    std::optional<std::string> treeURL(std::string_view repo) const;
    // Each path segment percent-encoded on its own, so "?" or "#" stay in the name.
    std::optional<std::string> cdnURL(std::string_view repo, std::string_view filePath) const;
    // A listing path that already starts with the pack folder's name does not create it twice.
    static std::filesystem::path mapToLocalPath(std::string_view repoFile, const std::filesystem::path& baseDir);
    // At most maxEntries entries (counted while parsing), else invalidListing.
    static std::vector<RepoFile> parseTreeFilesWithSizes(std::string_view body,
                                                         size_t maxEntries = DownloadLimits{}.maxListingEntries);
    static std::vector<std::string> parseTreeFilePaths(std::string_view body);
    // Relative, "/"-separated, no empty, "." or ".." segment, no backslash or NUL.
    static bool isSafeRepoPath(std::string_view path);
    std::filesystem::path localDirectory(std::string_view name) const { return modelsRoot_ / name; }

private:
    // downloadFile, answering the bytes written (0 when skipped).
    std::uint64_t fetchFile(std::string_view repo, const RepoFile& file, const std::filesystem::path& into,
                            const Progress& onProgress, std::stop_token stop,
                            std::optional<std::uint64_t> maxBytes) const;

    std::filesystem::path modelsRoot_;
    std::string baseURL_;
    DownloadLimits limits_;
};

} // namespace ostrel
