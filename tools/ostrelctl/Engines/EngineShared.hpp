// What ostrelctl's engine commands and ostrelctl-ml's share.
#pragma once

#include "OstrelCore/Errors/OstrelError.hpp"

#include <exception>
#include <functional>
#include <iostream>

namespace ostrelctl {

inline constexpr const char* kGigaAMUsage =
    "gigaam transcribe FILE [--models DIR] [--threads N]\n"
    "  prints start, end and text of each segment (DIR holds speech-ru-pack; defaults: the models folder, 4 threads)";

// Runs a command body; failures print their code and text and exit 1.
inline int reportingFailures(const std::function<void()>& body)
{
    try {
        body();
    } catch (const ostrel::OstrelError& e) {
        std::cerr << e.code() << ": " << e.description() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace ostrelctl
