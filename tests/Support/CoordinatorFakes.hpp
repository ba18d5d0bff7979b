// Stand-ins for the coordinator's surroundings, shared by its tests and its
// benchmark (header-only: only targets that link OstrelApp include it).
#pragma once

#include "OstrelApp/NotificationBackend.hpp"
#include "OstrelApp/TrayPresenter.hpp"
#include "OstrelCore/Settings/SettingsStoring.hpp"
#include "OstrelCore/XPC/LinkTransport.hpp"

#include <atomic>
#include <stdexcept>

namespace ostrel::test {

struct FixedSettingsStore : SettingsStoring {
    OstrelSettings settings = OstrelSettings::defaults();
    OstrelSettings load() override { return settings; }
    void save(const OstrelSettings& s) override { settings = s; }
};

// Counts connection attempts; never connects.
struct RefusingConnector : LinkConnector {
    std::atomic<int> connects{0};
    std::unique_ptr<LinkChannel> connect(LinkHandlers) override
    {
        ++connects;
        throw std::runtime_error("no service here");
    }
};

// A notification server that allows everything and shows nothing.
struct QuietBackend : NotificationBackend {
    int statusAsks = 0;
    NotificationAuthorization authorizationStatus() override
    {
        ++statusAsks;
        return NotificationAuthorization::authorized;
    }
    std::set<std::string> capabilities() override { return {"body", "actions"}; }
    bool requestAuthorization() override { return true; }
    bool openSystemSettings() override { return true; }
    void post(const NotificationRequest&, PostDone done) override { done(1); }
    void close(std::uint32_t) override { }
};

struct NullPresenter : TrayPresenter {
    void install() override { }
    void showDot(const DotAppearance&) override { }
    void setTooltip(const std::string&) override { }
    void setAccessibilityValue(const std::string&) override { }
};

} // namespace ostrel::test
