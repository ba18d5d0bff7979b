/*
 * Scans the text once. It tracks only whether it is inside a string, and after a backslash there,
 * and counts open brackets outside strings, failing as soon as the count exceeds maxDepth.
 */
#include "OstrelCore/Text/JSONLimits.hpp"

namespace ostrel::JSONLimits {

bool nestingWithin(std::string_view text, std::size_t maxDepth)
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // Example: with maxDepth 2, "[[[" fails at the third bracket; maxDepth 0 refuses any
            // bracket.
            if (++depth > maxDepth)
                return false;
            break;
        case ']':
        case '}':
            // Stray closers never push depth below zero, and "]" may close "{", since only the
            // count matters.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

} // namespace ostrel::JSONLimits
