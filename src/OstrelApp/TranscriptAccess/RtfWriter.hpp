// Plain text as a minimal RTF document for the clipboard's rich flavour:
// one Sans font, no other formatting.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::RtfWriter {

// `text` is UTF-8 (ill-formed bytes become U+FFFD). Backslash and braces are
// escaped; everything beyond printable ASCII becomes \uN? with N the signed
// UTF-16 code unit (two for a surrogate pair); LF, CR LF and a lone CR become
// \par, a tab \tab.
std::string fromPlainText(std::string_view text);

} // namespace ostrel::RtfWriter
