/*
 * Registers the two legal sheets as screenshots; each is built fresh and rendered offscreen, and
 * any option passed is refused.
 */
#include "OstrelApp/Legal/Views/LegalScreenshots.hpp"

#include "OstrelApp/Legal/Views/LegalSheets.hpp"

#include <QImage>

namespace ostrel {

namespace {

template <class Sheet>
QImage render(const ScreenshotRequest& request)
{
    // Neither sheet takes arguments; the first extra one is named in the error.
    if (!request.arguments.empty())
        throw AppStateFlags::Error("the sheets take no option " + request.arguments.front());
    Sheet sheet;
    return grabOffscreen(sheet);
}

} // namespace

void addLegalScreenshots(ScreenshotRegistry& registry)
{
    registry.add("eula-sheet", "", render<EULAView>);
    registry.add("licenses-sheet", "", render<LicensesView>);
}

} // namespace ostrel
