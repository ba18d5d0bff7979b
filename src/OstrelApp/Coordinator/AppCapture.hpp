// Capture as the coordinator drives it; given at its construction.
#pragma once

#include "OstrelApp/Coordinator/CaptureControl.hpp"
#include "OstrelCore/Settings/OstrelSettings.hpp"

#include <memory>

namespace ostrel {

class AppCoordinator;

// gets the coordinator it serves.
class AppCapture {
public:
    virtual ~AppCapture() = default;
    // Built and started; null: no capture.
    virtual std::unique_ptr<CaptureControl> setupCapture(AppCoordinator& app, const OstrelSettings& settings) = 0;
    virtual void contextAction(AppCoordinator& app) = 0;
    virtual void promptYes(AppCoordinator& app) = 0;
    virtual void promptNo(AppCoordinator& app) = 0;
};

} // namespace ostrel
