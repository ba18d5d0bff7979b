// The share menu's work: writes the share file on a worker and hands it to
// the chosen desktop target on the main thread. A failed write hands nothing
// over and is only logged; a hand-over after the sharer is gone (its window
// closed) is dropped.
#pragma once

#include "OstrelApp/TranscriptEditor/TranscriptShareItem.hpp"

#include <filesystem>
#include <functional>
#include <memory>

namespace ostrel {

class Executor;

enum class ShareAction { openWith, showInFolder, copyFile };

// What the desktop offers for a file; the Qt adapter uses the portal's
// OpenURI (ask), FileManager1.ShowItems and the clipboard's text/uri-list.
class ShareTargets {
public:
    virtual ~ShareTargets() = default;
    virtual void openWith(const std::filesystem::path& file) = 0;
    virtual void showInFolder(const std::filesystem::path& file) = 0;
    virtual void copyFile(const std::filesystem::path& file) = 0;
};

class TranscriptSharer {
public:
    // rootFolder: where the share folders go; Paths::runtimeDir() when empty
    // (read on the worker).
    TranscriptSharer(Executor& worker, Executor& main, ShareTargets& targets, std::filesystem::path rootFolder = {});
    ~TranscriptSharer();
    TranscriptSharer(const TranscriptSharer&) = delete;
    TranscriptSharer& operator=(const TranscriptSharer&) = delete;

    void share(TranscriptShareItem item, ShareAction action);

    // Called on the main thread after each hand-over (tests, the command line).
    std::function<void(const std::filesystem::path&)> onHandedOver;

private:
    void handOver(const std::filesystem::path& file, ShareAction action);

    Executor& worker_;
    Executor& main_;
    ShareTargets& targets_;
    std::filesystem::path rootFolder_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
};

} // namespace ostrel
