// The rule-based personal-data detector: e-mail addresses and phone numbers
// from the data detector, then ten ICU patterns (phones, cards, Russian
// identity numbers, IBANs, passports, addresses), several gated by a checksum.
// The service's redactor runs it over every turn; spans are in scalar offsets.
#pragma once

#include "OstrelCore/Redaction/DataDetector.hpp"
#include "OstrelCore/Redaction/RedactedSpan.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class StructuredPIIDetector {
public:
    struct Pattern {
        std::string regex; // ICU syntax, compiled without flags
        RedactionCategory category = RedactionCategory::phone;
        bool needsChecksum = false;
        bool isWeak = false;
        bool elevated = false;
    };

    // The ten rows, in the order they run.
    static const std::vector<Pattern>& patternTable();

    // Without a data detector only the pattern layer runs (and says so in the log).
    // The built-in table is compiled once per process and shared.
    explicit StructuredPIIDetector(std::shared_ptr<const DataDetector> dataDetector = nullptr);
    // Another table, compiled now; a row that fails to compile is logged and skipped.
    StructuredPIIDetector(std::shared_ptr<const DataDetector> dataDetector, const std::vector<Pattern>& patterns);

    // Data-detector spans first, then each pattern row's in table order; not
    // de-duplicated (the span merger resolves overlaps). Never fails; safe to
    // call from several threads at once.
    std::vector<RedactedSpan> detect(std::string_view text) const;

    // The checksum gate of the pattern rows that need one (text = the match).
    static bool checksumPasses(std::string_view text, RedactionCategory category);

    struct CompiledTable;

private:
    std::shared_ptr<const DataDetector> dataDetector_;
    std::shared_ptr<const CompiledTable> table_;
};

} // namespace ostrel
