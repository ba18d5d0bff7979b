// The data detector on Linux: phone numbers through libphonenumber (Russia as
// the default region for Russian text, none otherwise, so only numbers written
// with "+" count there) and e-mail addresses through an ICU pattern, reported
// as "mailto:" links.
#pragma once

#include "OstrelCore/Redaction/DataDetector.hpp"

#include <string>

namespace ostrel {

class PlatformDataDetector : public DataDetector {
public:
    // language: the transcript's language code ("ru", "ru-RU", "en" ...).
    explicit PlatformDataDetector(const std::string& language);

    std::vector<DataDetectorResult> detect(std::string_view text) const override;

    const std::string& region() const { return region_; }

private:
    std::string region_;
};

} // namespace ostrel
