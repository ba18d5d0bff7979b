/*
 * Converts wizard steps to and from their raw indices and their names, using the shared array
 * `all` and a parallel name table.
 */
#include "OstrelApp/Onboarding/OnboardingStep.hpp"

namespace ostrel::OnboardingSteps {

namespace {
// The names follow raw-value order, so name() can index by raw value and fromName returns all[i]
// for the same i.
constexpr std::array<std::string_view, 7> names{"welcome", "eula", "permissions", "model", "autoLaunch", "library", "done"};
}

std::optional<OnboardingStep> fromRawValue(long long raw)
{
    // Negative or too-large values give nothing, e.g. 7 or -1.
    if (raw < 0 || raw >= static_cast<long long>(all.size()))
        return std::nullopt;
    return all[static_cast<std::size_t>(raw)];
}

std::string_view name(OnboardingStep step) { return names[static_cast<std::size_t>(rawValue(step))]; }

std::optional<OnboardingStep> fromName(std::string_view name)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            return all[i];
    return std::nullopt;
}

} // namespace ostrel::OnboardingSteps
