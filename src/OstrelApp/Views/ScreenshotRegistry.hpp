// The views that "Ostrel --screenshot TARGET" can render offscreen. Each area
// adds its targets from the program's Screenshots.cpp; a renderer gets the
// shared state flags and the arguments left after them (its own options, such
// as --size), and throws AppStateFlags::Error for a wrong option.
#pragma once

#include "OstrelApp/AppStateFlags.hpp"

#include <QImage>

class QWidget;

#include <functional>
#include <string>
#include <vector>

namespace ostrel {

struct ScreenshotRequest {
    AppStateFlags flags;
    std::vector<std::string> arguments;
};

// Shows the widget without putting it on screen and grabs it at device pixel
// ratio 1.
QImage grabOffscreen(QWidget& widget);
// What grabOffscreen runs on each widget once it is laid out, before the
// grab (the screenshot mode's --check-text); none by default.
void setGrabInspector(std::function<void(const QWidget&)> inspector);
// Runs that inspector, for a target that renders its widget another way.
void inspectGrab(const QWidget& widget);

class ScreenshotRegistry {
public:
    using Renderer = std::function<QImage(const ScreenshotRequest&)>;
    struct Target {
        std::string name;
        std::string usage; // the target's own options, e.g. "[--size 22|44]"
        Renderer render;
    };

    void add(std::string name, std::string usage, Renderer render);
    const Target* find(const std::string& name) const;
    // Sorted by name.
    std::vector<const Target*> targets() const;

private:
    std::vector<Target> targets_;
};

} // namespace ostrel
