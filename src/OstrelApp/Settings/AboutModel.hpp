// The About tab's logic: the version line from the build's version and build
// number, the credit line with its two links, and the update status row over
// the update controller's check state. The tab keeps only its sheet flags;
// the state of the last check lives in the controller for the whole run.
#pragma once

#include "OstrelApp/Observable.hpp"
#include "OstrelApp/UpdateCheckState.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class AppStrings;

// What the build says about itself: the CMake project version and the
// OSTREL_BUILD_NUMBER cache variable (empty by default).
struct BuildInfo {
    std::optional<std::string> version;
    std::string build;
    static BuildInfo current();
};

struct VersionLine {
    std::string key; // "about.version" or "about.versionAndBuild"
    std::vector<std::string> args;
    bool operator==(const VersionLine&) const = default;
};

// A missing version is the "about.version.unknown" text; an empty build drops the build part.
VersionLine versionLine(const BuildInfo& build, const AppStrings& strings);
std::string versionText(const VersionLine& line, const AppStrings& strings);

struct TextLink {
    std::size_t start = 0;  // in characters (Unicode scalars)
    std::size_t length = 0;
    std::string url;
    bool operator==(const TextLink&) const = default;
};

struct LinkedText {
    std::string text;
    std::vector<TextLink> links; // in the order applied; a later one wins where they overlap
    struct Piece {
        std::string text;
        std::string url; // empty: no link
        bool operator==(const Piece&) const = default;
    };
    // The text cut at the links' edges, in order.
    std::vector<Piece> pieces() const;
};

// `format` filled with `author`; the first occurrence of `author` links to the
// author's page, then the first occurrence of "AI Sage" to the organisation's.
// A text that does not occur (or is empty) gets no link.
LinkedText builtOnLine(std::string_view format, std::string_view author);
LinkedText builtOnLine(const AppStrings& strings);

using CheckState = UpdateCheckState;

struct UpdateStatusRow {
    bool shown = false;
    bool busyIndicator = false;
    std::string_view symbol;    // empty without one
    std::string_view symbolTint; // "green", "orange" or "secondary"
    std::string_view textKey;
};
UpdateStatusRow updateStatusRow(CheckState state);

// The update controller as the tab sees it; a fake in tests.
struct AboutTabSeams {
    Observable<CheckState>* checkState = nullptr; // none: always idle
    std::function<void()> checkForUpdatesInline;
    BuildInfo build = BuildInfo::current();
};

class AboutModel {
public:
    explicit AboutModel(AboutTabSeams seams) : seams_(std::move(seams)) {}

    CheckState checkState() const { return seams_.checkState ? seams_.checkState->get() : CheckState::idle; }
    // Redraw on every change of the controller's state.
    [[nodiscard]] Subscription observeCheckState(std::function<void(CheckState)> observer);
    bool checkButtonEnabled() const { return checkState() != CheckState::checking; }
    UpdateStatusRow statusRow() const { return updateStatusRow(checkState()); }
    void checkForUpdates();

    VersionLine versionLine() const;
    std::string versionText() const;
    LinkedText builtOnLine() const;

    Observable<bool> showingLicenses{false};
    Observable<bool> showingEULA{false};

private:
    AboutTabSeams seams_;
};

} // namespace ostrel
