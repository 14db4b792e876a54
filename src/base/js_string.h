// Byte text made safe as the contents of a JavaScript string literal inside a page's script.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Escapes backslash, `quote` (the literal's own quote, ' or "), CR and LF, and writes
// every "<" as \x3C so that "</script>" or "<!--" cannot end or swallow the script.
// Walks whole GBK characters: a trail byte equal to '\\' or a quote belongs to its
// character and stays. A lead byte without its trail byte becomes '?': the browser
// would pair it with the backslash of a following escape and free the quote after it.
std::string escapeJsString(std::string_view gbk, char quote);

}  // namespace base
