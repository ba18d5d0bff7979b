/*
 * Runs a share in two hops: the worker writes the file with TranscriptShareItem::writeFile and, on
 * success, posts the hand-over back to the main executor. alive_ is a token the posted tasks hold
 * weakly; it dies with the sharer, so a hand-over that runs after destruction finds the token
 * expired and does nothing.
 */
#include "OstrelApp/TranscriptEditor/TranscriptSharer.hpp"

#include "OstrelCore/Concurrency/Executor.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Storage/Paths.hpp"

#include <exception>

namespace ostrel {

namespace fs = std::filesystem;

TranscriptSharer::TranscriptSharer(Executor& worker, Executor& main, ShareTargets& targets, fs::path rootFolder)
    : worker_(worker), main_(main), targets_(targets), rootFolder_(std::move(rootFolder))
{
}

TranscriptSharer::~TranscriptSharer() = default;

void TranscriptSharer::share(TranscriptShareItem item, ShareAction action)
{
    std::weak_ptr<char> token = alive_;
    // The worker task never touches `this`: the sharer may be gone by then.
    worker_.post([this, main = &main_, token, item = std::move(item), action, root = rootFolder_] {
        fs::path file;
        try {
            file = item.writeFile(root.empty() ? Paths::runtimeDir() : root);
        } catch (const std::exception& e) {
            ostrelLog(std::string("share: cannot write the share file: ") + e.what());
            return;
        }
        // `this` is touched only on the main thread, after the token says it lives.
        main->post([this, token, file, action] {
            if (token.lock())
                handOver(file, action);
        });
    });
}

void TranscriptSharer::handOver(const fs::path& file, ShareAction action)
{
    switch (action) {
    case ShareAction::openWith:
        targets_.openWith(file);
        break;
    case ShareAction::showInFolder:
        targets_.showInFolder(file);
        break;
    case ShareAction::copyFile:
        targets_.copyFile(file);
        break;
    }
    // Runs after every hand-over, whichever target was chosen.
    if (onHandedOver)
        onHandedOver(file);
}

} // namespace ostrel
