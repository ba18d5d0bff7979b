/*
 * Keeps the values in a sorted map behind one mutex, so each call is atomic and keys() comes out
 * already sorted.
 */
#include "OstrelCore/Settings/InMemoryUserDefaults.hpp"

namespace ostrel {

std::optional<DefaultsValue> InMemoryUserDefaults::object(std::string_view key) const
{
    std::lock_guard guard(lock_);
    // The transparent std::less<> lets a string_view key search the map without building a
    // std::string.
    const auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return it->second;
}

void InMemoryUserDefaults::set(std::string_view key, DefaultsValue value)
{
    std::lock_guard guard(lock_);
    // insert_or_assign replaces the value of a key that is already present.
    values_.insert_or_assign(std::string(key), std::move(value));
}

void InMemoryUserDefaults::remove(std::string_view key)
{
    std::lock_guard guard(lock_);
    if (const auto it = values_.find(key); it != values_.end())
        values_.erase(it);
}

std::vector<std::string> InMemoryUserDefaults::keys() const
{
    std::lock_guard guard(lock_);
    std::vector<std::string> out;
    for (const auto& [key, value] : values_)
        out.push_back(key);
    return out;
}

} // namespace ostrel
