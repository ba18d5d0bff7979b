#include "OstrelApp/Legal/Views/LegalScreenshots.hpp"

#include "OstrelApp/Legal/Views/LegalSheets.hpp"

#include <QImage>

namespace ostrel {

namespace {

template <class Sheet>
QImage render(const ScreenshotRequest& request)
{
    if (!request.arguments.empty())
        throw AppStateFlags::Error("the sheets take no option " + request.arguments.front());
    Sheet sheet;
    sheet.setAttribute(Qt::WA_DontShowOnScreen);
    sheet.show();
    QImage image = sheet.grab().toImage();
    image.setDevicePixelRatio(1);
    return image;
}

} // namespace

void addLegalScreenshots(ScreenshotRegistry& registry)
{
    registry.add("eula-sheet", "", render<EULAView>);
    registry.add("licenses-sheet", "", render<LicensesView>);
}

} // namespace ostrel
