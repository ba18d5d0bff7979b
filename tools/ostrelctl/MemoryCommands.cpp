// memory snapshot.
#include "Command.hpp"

#include "OstrelPlatform/Memory/LinuxMemoryProbe.hpp"

#include <nlohmann/json.hpp>

#include <iostream>

using namespace ostrel;

namespace ostrelctl {
namespace {

const char* pressureName(MemoryPressure p)
{
    // Gives each pressure level a fixed lowercase name for the JSON `pressure` field.
    switch (p) {
    case MemoryPressure::normal: return "normal";
    case MemoryPressure::warning: return "warning";
    case MemoryPressure::critical: return "critical";
    }
    // Reached only for a value outside the three enumerators, which is then reported as normal.
    return "normal";
}

int memoryCommand(Args& args)
{
    if (args.shift() != "snapshot")
        throw UsageError{"unknown memory subcommand"};
    const MemorySnapshot s = LinuxMemoryProbe::snapshot();
    // `ordered_json` keeps insertion order, so the fields always print in this order as one
    // compact line.
    std::cout << nlohmann::ordered_json{{"availableBytes", s.availableBytes},
                                        {"totalBytes", s.totalBytes},
                                        {"footprintBytes", s.footprintBytes},
                                        {"pressure", pressureName(s.pressure)}}
                     .dump()
              << "\n";
    return 0;
}

const Registration memory("memory", "memory snapshot", memoryCommand);

} // namespace
} // namespace ostrelctl
