/*
 * Builds the About tab's texts. It assembles the version line from build-time macros and the
 * credit line with its link ranges, maps each update-check state to a status row, and has
 * AboutModel forward the shared strings and its seams. Link ranges are counted in Unicode scalars,
 * not bytes, so that pieces() can cut the decoded text into linked and unlinked runs.
 */
#include "OstrelApp/Settings/AboutModel.hpp"

#include "OstrelApp/AppStrings.hpp"
#include "OstrelApp/Settings/AboutLinks.hpp"
#include "OstrelCore/Text/UTF8.hpp"

namespace ostrel {

BuildInfo BuildInfo::current()
{
    BuildInfo info;
    // An empty version macro leaves the version unset, which versionLine shows as
    // "about.version.unknown".
    if (const std::string_view version = OSTREL_VERSION; !version.empty())
        info.version = std::string(version);
    info.build = OSTREL_BUILD_NUMBER;
    return info;
}

VersionLine versionLine(const BuildInfo& build, const AppStrings& strings)
{
    std::string version = build.version ? *build.version : strings.text("about.version.unknown");
    // Without a build number, the one-argument key is chosen, so no empty build slot is formatted.
    if (build.build.empty())
        return {"about.version", {std::move(version)}};
    return {"about.versionAndBuild", {std::move(version), build.build}};
}

std::string versionText(const VersionLine& line, const AppStrings& strings)
{
    std::vector<AppFormatArgument> arguments(line.args.begin(), line.args.end());
    return strings.format(line.key, arguments);
}

namespace {

std::size_t charactersIn(std::string_view text) { return UTF8::scalarCount(text); }

// Links only the first occurrence, and only if the text contains it. find gives a byte offset,
// which is converted to a scalar count: in "é X", the X starts at scalar 2, not byte 3.
void linkFirst(LinkedText& line, std::string_view needle, std::string_view url)
{
    if (needle.empty())
        return;
    const auto at = line.text.find(needle);
    if (at == std::string::npos)
        return;
    const std::string_view text(line.text);
    line.links.push_back({charactersIn(text.substr(0, at)), charactersIn(needle), std::string(url)});
}

} // namespace

std::vector<LinkedText::Piece> LinkedText::pieces() const
{
    const std::u32string scalars = UTF8::decode(text);
    // The link of each character; later links win, as attributes set later do.
    std::vector<int> owner(scalars.size(), -1);
    for (std::size_t i = 0; i < links.size(); ++i) {
        // The `c < owner.size()` bound clips a link that runs past the text's end.
        for (std::size_t c = links[i].start; c < links[i].start + links[i].length && c < owner.size(); ++c)
            owner[c] = int(i);
    }
    std::vector<Piece> result;
    for (std::size_t c = 0; c < scalars.size();) {
        std::size_t end = c;
        // Groups consecutive characters that have the same owner into one piece: "Built on X" with
        // X linked gives "Built on " with an empty url, then "X" with its url. Empty text gives no
        // pieces.
        while (end < scalars.size() && owner[end] == owner[c])
            ++end;
        result.push_back({UTF8::encode(std::u32string_view(scalars).substr(c, end - c)),
                          owner[c] < 0 ? std::string() : links[size_t(owner[c])].url});
        c = end;
    }
    return result;
}

LinkedText builtOnLine(std::string_view format, std::string_view author)
{
    // Table text never reaches printf: the app's own formatter fills it.
    const AppFormatArgument argument{std::string(author)};
    // Links are searched for in the sanitized text, so their offsets match what is shown.
    LinkedText line{UTF8::sanitized(AppStringFormatter::format(format, std::span(&argument, 1))), {}};
    linkFirst(line, author, AboutLinks::modelAuthor);
    // If the author and the organisation name overlap, the organisation's link is added later and
    // wins the shared characters in pieces().
    linkFirst(line, AboutLinks::organisationName, AboutLinks::organisation);
    return line;
}

LinkedText builtOnLine(const AppStrings& strings)
{
    return builtOnLine(strings.text("about.builtOn"), strings.text("about.modelAuthor"));
}

UpdateStatusRow updateStatusRow(CheckState state)
{
    switch (state) {
    case CheckState::idle:
        // Idle gives the default row. Each other state sets the first flag and names a string key;
        // checking also sets the second flag and carries no symbol or colour.
        return {};
    case CheckState::checking:
        return {true, true, {}, {}, "settings.about.checking"};
    case CheckState::upToDate:
        return {true, false, "checkmark.seal.fill", "green", "settings.about.upToDate"};
    case CheckState::failed:
        return {true, false, "exclamationmark.triangle.fill", "orange", "settings.about.checkFailed"};
    case CheckState::offInThisBuild:
        return {true, false, "info.circle", "secondary", "settings.about.noSelfUpdate"};
    case CheckState::systemManaged:
        return {true, false, "info.circle", "secondary", "settings.about.systemManaged"};
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

Subscription AboutModel::observeCheckState(std::function<void(CheckState)> observer)
{
    // Without a checkState seam, the caller gets an empty Subscription and is never called.
    if (!seams_.checkState)
        return {};
    return seams_.checkState->observe([observer = std::move(observer)](const CheckState& state) { observer(state); });
}

void AboutModel::checkForUpdates()
{
    // The button is disabled while a check runs; a stray press changes nothing.
    if (!checkButtonEnabled())
        return;
    // Without the inline seam, an enabled press does nothing.
    if (seams_.checkForUpdatesInline)
        seams_.checkForUpdatesInline();
}

VersionLine AboutModel::versionLine() const { return ostrel::versionLine(seams_.build, AppStrings::shared()); }

std::string AboutModel::versionText() const { return ostrel::versionText(versionLine(), AppStrings::shared()); }

LinkedText AboutModel::builtOnLine() const { return ostrel::builtOnLine(AppStrings::shared()); }

} // namespace ostrel
