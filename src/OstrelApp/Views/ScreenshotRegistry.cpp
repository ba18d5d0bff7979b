/*
 * Renders widgets to images without putting them on screen, and keeps the named screenshot
 * targets. grabOffscreen shows the widget hidden, flushes pending layout requests, lets the
 * optional inspector look at it, then grabs it. The registry keeps its targets in the order added,
 * and both lookups walk that list.
 */
#include "OstrelApp/Views/ScreenshotRegistry.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>

namespace ostrel {

namespace {

std::function<void(const QWidget&)>& grabInspector()
{
    // A function-local static, so the inspector exists before anyone sets it and stays empty until
    // setGrabInspector runs.
    static std::function<void(const QWidget&)> inspector;
    return inspector;
}

} // namespace

void setGrabInspector(std::function<void(const QWidget&)> inspector) { grabInspector() = std::move(inspector); }

void inspectGrab(const QWidget& widget)
{
    if (grabInspector())
        grabInspector()(widget);
}

QImage grabOffscreen(QWidget& widget)
{
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
    // What showing changed (a row shown, a text set) is laid out as the event
    // loop would before the first paint.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    inspectGrab(widget);
    QImage image = widget.grab().toImage();
    // The grab may carry the screen's pixel ratio; with ratio 1 the image's logical size equals
    // its pixel size.
    image.setDevicePixelRatio(1);
    return image;
}

void ScreenshotRegistry::add(std::string name, std::string usage, Renderer render)
{
    targets_.push_back(Target{std::move(name), std::move(usage), std::move(render)});
}

const ScreenshotRegistry::Target* ScreenshotRegistry::find(const std::string& name) const
{
    for (const auto& target : targets_) {
        // The first match wins, so a name added twice finds the earlier target.
        if (target.name == name)
            return &target;
    }
    return nullptr;
}

std::vector<const ScreenshotRegistry::Target*> ScreenshotRegistry::targets() const
{
    std::vector<const Target*> result;
    for (const auto& target : targets_)
        result.push_back(&target);
    // Only the pointers are sorted, so targets_ keeps its insertion order.
    std::sort(result.begin(), result.end(), [](const Target* a, const Target* b) { return a->name < b->name; });
    return result;
}

} // namespace ostrel
