// A user-defaults store that lives in memory only: for tests, and for tools
// that must not touch the user's real store.
#pragma once

#include "OstrelCore/Settings/UserDefaults.hpp"

#include <map>
#include <mutex>

namespace ostrel {

class InMemoryUserDefaults final : public UserDefaults {
public:
    std::optional<DefaultsValue> object(std::string_view key) const override;
    void set(std::string_view key, DefaultsValue value) override;
    void remove(std::string_view key) override;
    std::vector<std::string> keys() const override;

private:
    mutable std::mutex lock_;
    std::map<std::string, DefaultsValue, std::less<>> values_;
};

} // namespace ostrel
