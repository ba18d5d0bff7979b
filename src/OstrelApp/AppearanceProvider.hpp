// What the desktop says about its look: dark or light, Reduce Motion and
// Reduce Transparency, with a notification when that changes. The desktop's
// adapter (OstrelAppDesktop's PortalAppearanceProvider) follows the
// settings portal; tests and screenshots use FixedAppearanceProvider.
// Main thread only.
#pragma once

#include "OstrelApp/Observable.hpp"

#include <functional>

namespace ostrel {

struct Appearance {
    bool isDark = false;
    bool reduceMotion = false;
    bool reduceTransparency = false;
    bool operator==(const Appearance&) const = default;
};

class AppearanceProvider {
public:
    virtual ~AppearanceProvider() = default;

    const Appearance& current() const { return appearance_.get(); }
    bool isDark() const { return current().isDark; }
    bool reduceMotion() const { return current().reduceMotion; }
    bool reduceTransparency() const { return current().reduceTransparency; }

    // Called after each real change, with the new appearance.
    [[nodiscard]] Subscription observe(std::function<void(const Appearance&)> observer) const
    {
        return appearance_.observe(std::move(observer));
    }

    // The provider the views read at paint time: the one installed last, else
    // a light one with nothing reduced. Not owned; uninstall (nullptr) before
    // destroying it.
    static const AppearanceProvider& shared();
    static void setShared(const AppearanceProvider* provider);
    // Installs provider as the shared one until the subscription ends, which
    // puts back the one installed before.
    [[nodiscard]] static Subscription install(const AppearanceProvider& provider);

protected:
    explicit AppearanceProvider(Appearance initial = {}) : appearance_(initial) {}
    // Stores the appearance; observers run only when it differs.
    void publish(const Appearance& appearance) { appearance_.set(appearance); }

private:
    mutable Observable<Appearance> appearance_; // observing does not change the value
};

// A provider whose appearance changes only when told: tests and the
// "--screenshot" state flags.
class FixedAppearanceProvider : public AppearanceProvider {
public:
    explicit FixedAppearanceProvider(Appearance appearance = {}) : AppearanceProvider(appearance) {}
    void set(const Appearance& appearance) { publish(appearance); }
};

} // namespace ostrel
