/*
 * Registers the "update-dialog" screenshot. It parses an optional phase, drives a fresh
 * UpdateDialogModel to that phase through its public calls, then builds an UpdateDialog on the
 * model and grabs it as an image. Unknown options and unknown phases throw AppStateFlags::Error.
 */
#include "OstrelApp/Updater/Views/UpdateScreenshots.hpp"

#include "OstrelApp/Updater/Views/UpdateDialog.hpp"

#include <QPixmap>

namespace ostrel {

void addUpdateScreenshots(ScreenshotRegistry& registry)
{
    registry.add("update-dialog", "[--phase found|up-to-date|installing|failed]", [](const ScreenshotRequest& request) {
        std::string phase = "found";
        const auto& args = request.arguments;
        // Accepts both "--phase x" and "--phase=x", where 8 is the length of "--phase=". A
        // trailing "--phase" with no value falls to the unknown-option branch.
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--phase" && i + 1 < args.size())
                phase = args[++i];
            else if (args[i].starts_with("--phase="))
                phase = args[i].substr(8);
            else
                throw AppStateFlags::Error("unknown option " + args[i]);
        }
        UpdateDialogModel model;
        const std::string notes = "Faster transcription of long calls.\nThe status menu shows the recording time.\n"
                                  "Fixes a crash when the microphone is unplugged.";
        // The installing and failed phases are reached from found: showFound, then install, then
        // either progress or a message.
        if (phase == "found" || phase == "installing" || phase == "failed")
            model.showFound("1.4 (140)", "1.3 (131)", notes);
        // A phase such as "foo" skips showFound above and reaches the final branch, which throws.
        if (phase == "installing") {
            model.install();
            model.showProgress(0.42);
        } else if (phase == "failed") {
            model.install();
            model.showMessage("the archive's signature does not match");
        } else if (phase == "up-to-date") {
            model.showUpToDate();
        } else if (phase != "found") {
            throw AppStateFlags::Error("--phase takes found, up-to-date, installing or failed");
        }
        UpdateDialog dialog(model);
        // adjustSize runs before grab, so the image takes the dialog's preferred size.
        dialog.adjustSize();
        return dialog.grab().toImage();
    });
}

} // namespace ostrel
