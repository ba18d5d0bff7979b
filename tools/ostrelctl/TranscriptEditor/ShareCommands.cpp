// share-file: the editor share menu's file, written as the menu writes it
// (a new private OstrelShare-UUID folder in the runtime folder, through the
// sharer's worker), or every such folder removed.
#include "Command.hpp"

#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptShareItem.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptSharer.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Concurrency/SerialQueue.hpp"
#include "OstrelCore/Storage/OpenedPath.hpp"

#include <filesystem>
#include <iostream>
#include <memory>

using namespace ostrel;

namespace ostrelctl {
namespace {

namespace fs = std::filesystem;

// Keeps the handed-over file instead of giving it to the desktop.
struct PrintedTarget final : ShareTargets {
    std::optional<fs::path> file;
    void openWith(const fs::path& f) override { file = f; }
    void showInFolder(const fs::path& f) override { file = f; }
    void copyFile(const fs::path& f) override { file = f; }
};

int shareFileCommand(Args& args)
{
    const auto in = args.value("--in");
    const bool clean = args.flag("--clean");
    if (!args.positional().empty())
        throw UsageError{"unexpected argument " + args.positional().front()};
    if (clean == in.has_value())
        throw UsageError{"give --in FILE or --clean"};
    if (clean) {
        std::cout << removeShareFiles() << "\n";
        return 0;
    }
    std::error_code error;
    if (!fs::is_regular_file(*in, error)) {
        std::cerr << "ostrelctl: not a file: " << *in << "\n";
        return 1;
    }
    ManualExecutor main;
    const fs::path file = openedPath(*in, LastName::kept);
    TranscriptEditorModel model(file.parent_path(), file, std::nullopt, {}, main);
    PrintedTarget target;
    auto worker = std::make_unique<SerialQueue>("com.vendrix.ostrel.share");
    TranscriptSharer sharer(*worker, main, target);
    sharer.share(TranscriptShareItem::from(model), ShareAction::copyFile);
    worker.reset(); // joined: the file is written (or the failure logged)
    main.runUntilIdle();
    if (!target.file) {
        std::cerr << "ostrelctl: the share file could not be written (see the log)\n";
        return 1;
    }
    std::cout << target.file->string() << "\n";
    return 0;
}

const Registration shareFile("share-file",
                             "share-file --in FILE | --clean   write FILE's transcript share file (prints its path), "
                             "or remove every share folder (prints how many)",
                             shareFileCommand);

} // namespace
} // namespace ostrelctl
