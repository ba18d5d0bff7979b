/*
 * Turns samples of microphone holders into debounced acquired and released events. The holder
 * overload reduces each sample to one active flag and hands it to the bool overload. That overload
 * confirms a changed value only after it has persisted for acquireDebounce_ or releaseDebounce_.
 * All state carries over between calls until reset().
 */
#include "OstrelCore/Capture/ExternalMicActivityDetector.hpp"

namespace ostrel {

ExternalMicActivityDetector::ExternalMicActivityDetector(double releaseDebounce, double acquireDebounce,
                                                         double minHoldSeconds)
    : releaseDebounce_(releaseDebounce), acquireDebounce_(acquireDebounce), minHoldSeconds_(minHoldSeconds)
{
}

// After this, the next holder sample becomes a new seed, and the next sample of either overload
// only sets the starting point again, with no event.
void ExternalMicActivityDetector::reset()
{
    confirmed_.reset();
    pendingSince_.reset();
    pendingValue_ = false;
    firstSeen_.clear();
    seedIdentities_.clear();
    seeded_ = false;
}

std::optional<ExternalMicActivityDetector::Event> ExternalMicActivityDetector::ingest(double t,
                                                                                      const std::vector<Holder>& holders)
{
    std::set<std::string, std::less<>> identities;
    for (const auto& holder : holders)
        identities.insert(holder.id);
    // A holder missing for one sample starts its hold time again when it returns.
    std::erase_if(firstSeen_, [&](const auto& entry) { return !identities.contains(entry.first); });
    // try_emplace keeps an existing entry, so hold time counts from the first sample of an
    // unbroken run. For example, a holder seen at t=3 and t=4 keeps firstSeen 3.
    for (const auto& holder : holders)
        firstSeen_.try_emplace(holder.id, t);
    // The seed is taken once per construction or reset, from the first holder sample. Holders
    // present then count at once, and an empty first list gives an empty seed.
    if (!seeded_) {
        seedIdentities_ = identities;
        seeded_ = true;
    }
    bool active = false;
    for (const auto& holder : holders) {
        // at() finds every current holder because it was just inserted. Example: with
        // minHoldSeconds 5, a holder first seen at t=10 counts from t=15, not at t=14.9.
        if (holder.isKnownCallApp || seedIdentities_.contains(holder.id) || t - firstSeen_.at(holder.id) >= minHoldSeconds_) {
            active = true;
            break;
        }
    }
    return ingest(t, active);
}

std::optional<ExternalMicActivityDetector::Event> ExternalMicActivityDetector::ingest(double t, bool externalActive)
{
    // An empty confirmed_ means no sample has arrived since construction or reset.
    if (!confirmed_) {
        confirmed_ = externalActive; // the first sample only sets the starting point
        return std::nullopt;
    }
    // Going back to the confirmed value drops the pending change, so a flicker shorter than the
    // debounce produces no event.
    if (externalActive == *confirmed_) {
        pendingSince_.reset();
        return std::nullopt;
    }
    if (!pendingSince_ || pendingValue_ != externalActive) {
        pendingSince_ = t;
        pendingValue_ = externalActive;
    }
    // Example: with acquireDebounce 2 and confirmed false, true at t=10 starts pending. True at
    // t=12 confirms and returns acquired. A false at t=11 in between would have cleared the
    // pending start.
    const double debounce = externalActive ? acquireDebounce_ : releaseDebounce_;
    if (t - *pendingSince_ >= debounce) {
        confirmed_ = externalActive;
        pendingSince_.reset();
        return externalActive ? Event::acquired : Event::released;
    }
    return std::nullopt;
}

std::string_view name(ExternalMicActivityDetector::Event event)
{
    return event == ExternalMicActivityDetector::Event::acquired ? "acquired" : "released";
}

} // namespace ostrel
