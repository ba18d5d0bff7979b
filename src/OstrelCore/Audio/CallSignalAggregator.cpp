/*
 * Groups one snapshot of processes by application family and reports the families that hold input.
 * Samples are folded into an ordered map keyed by canonical identifier, or by "pid:N" for a
 * process without one. The input-holding families are then listed with named ones first.
 */
#include "OstrelCore/Audio/CallSignalAggregator.hpp"

#include "OstrelCore/Audio/CallAppRegistry.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace ostrel::CallSignalAggregator {
namespace {

// Holds one family's merged state. input and output are ORed over its processes, known is the
// first display name found, and appIds collects every raw identifier seen.
struct Family {
    bool input = false;
    bool output = false;
    std::optional<std::string> known;
    std::set<std::string> appIds;
};

} // namespace

Assessment assess(const std::vector<ProcessAudioSample>& samples, int32_t excludingPID)
{
    Assessment result;
    std::map<std::string, Family> families;
    for (const auto& sample : samples) {
        // An ignored application passes this filter, so it still sets anyProcessHoldsInput before
        // the ignore check drops it.
        if (sample.pid == excludingPID || sample.pid < 1 || (!sample.runningInput && !sample.runningOutput))
            continue;
        result.anyProcessHoldsInput = result.anyProcessHoldsInput || sample.runningInput;

        std::string key;
        std::optional<std::string> name;
        if (sample.appId.empty()) {
            // Processes without an identifier never merge: pid 42 becomes its own family "pid:42",
            // with no name and no appIds to add to unknownInputHolders.
            key = "pid:" + std::to_string(sample.pid);
        } else {
            // classify() spelled out, so the canonical identifier is worked out once.
            key = CallAppRegistry::canonicalAppId(sample.appId);
            if (CallAppRegistry::isIgnored(key))
                continue;
            if (const auto known = CallAppRegistry::knownAppName(key))
                name = std::string(*known);
        }
        auto& family = families[key];
        family.input = family.input || sample.runningInput;
        family.output = family.output || sample.runningOutput;
        if (!family.known && name)
            family.known = std::move(name);
        if (!sample.appId.empty())
            family.appIds.insert(sample.appId);
    }

    // These pointers into the map stay valid because the map is not changed after this point.
    std::vector<std::pair<const std::string*, const Family*>> inputFamilies;
    for (const auto& [key, family] : families)
        if (family.input)
            inputFamilies.emplace_back(&key, &family);
    // The map already orders keys; a stable partition puts named families first.
    std::stable_partition(inputFamilies.begin(), inputFamilies.end(),
                          [](const auto& entry) { return entry.second->known.has_value(); });

    for (const auto& [key, family] : inputFamilies) {
        result.inputActive = true;
        // Only families that hold input are seen here, so a process that only plays audio never
        // sets outputActive.
        result.outputActive = result.outputActive || family->output;
        result.inputFamilies.push_back(*key);
        if (family->known)
            result.knownCallApps.push_back(*family->known);
        else
            result.unknownInputHolders.insert(result.unknownInputHolders.end(), family->appIds.begin(),
                                              family->appIds.end());
    }
    return result;
}

} // namespace ostrel::CallSignalAggregator
