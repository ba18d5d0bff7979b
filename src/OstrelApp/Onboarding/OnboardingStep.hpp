// The wizard's seven steps, in order; the raw value is the step's index.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace ostrel {

enum class OnboardingStep { welcome = 0, eula = 1, permissions = 2, model = 3, autoLaunch = 4, library = 5, done = 6 };

namespace OnboardingSteps {

inline constexpr std::array<OnboardingStep, 7> all{OnboardingStep::welcome,    OnboardingStep::eula,
                                                   OnboardingStep::permissions, OnboardingStep::model,
                                                   OnboardingStep::autoLaunch,  OnboardingStep::library,
                                                   OnboardingStep::done};

constexpr int rawValue(OnboardingStep step) { return static_cast<int>(step); }
// Nothing outside 0...6.
std::optional<OnboardingStep> fromRawValue(long long raw);
// "welcome", "eula", "permissions", "model", "autoLaunch", "library", "done".
std::string_view name(OnboardingStep step);
std::optional<OnboardingStep> fromName(std::string_view name);

} // namespace OnboardingSteps
} // namespace ostrel
