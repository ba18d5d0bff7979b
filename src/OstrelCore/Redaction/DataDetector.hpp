// The data detector: finds e-mail addresses (as "mailto:" links) and phone
// numbers in free text. The structured detector runs one over every text; the
// Linux implementation lives in OstrelPlatform so the core stays light.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

struct DataDetectorResult {
    enum class Kind { link, phoneNumber, other };

    Kind kind = Kind::other;
    // UTF-16 code units of the text, as text services report ranges.
    int64_t location = 0;
    int64_t length = 0;
    // Links only: the URL the text stands for ("mailto:anna@example.ru").
    std::optional<std::string> url;
    // The text as matched.
    std::string matchedText;
};

class DataDetector {
public:
    virtual ~DataDetector() = default;
    // Results in the order found. Must be safe to call from any thread.
    virtual std::vector<DataDetectorResult> detect(std::string_view text) const = 0;
};

} // namespace ostrel
