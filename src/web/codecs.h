#pragma once

#include <string>
#include <string_view>

namespace zarnik {

// "+" becomes a blank, "%XX" the byte it names. A "%" before a byte that is not a hex digit ends
// the text there; an escape cut off by the end is dropped.
std::string urlDecode(std::string_view text);
// Letters, digits, ".", "/" and "_" stay; every other byte becomes "%XX" (upper-case hex).
std::string urlEncode(std::string_view text);
// "&", "<", ">", "\"" and "'" as HTML references: for any remote or request text put into a page.
std::string htmlEscape(std::string_view text);
void appendHtmlEscaped(std::string& out, std::string_view text);

}  // namespace zarnik
