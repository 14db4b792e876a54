// Chatter-supplied text made safe to place in a push message, and the name check.
#pragma once

#include <string>
#include <string_view>

namespace base {

// HTML-escapes & < > " ' and writes '|' as "&#124;", so the text can neither run
// script in a page nor split a message's fields. Walks whole GBK characters: a trail
// byte equal to '|', '\\' or '\'' belongs to its character and is left alone. A
// numeric character reference ("&#20320;", "&#x4F60;"), which is how browsers send
// characters GBK lacks, is kept as it is so that it still shows as the character.
// A lead byte without its trail byte becomes '?': left raw, it would pair with the
// '|' that follows the field and swallow the separator.
std::string escapeChatText(std::string_view gbk);

// False when the name holds a control character, one of < > & " ' | as a character of
// its own, or a lead byte without its trail byte. A Chinese name whose trail byte is
// '|' passes. Says nothing about emptiness: callers treat an empty name by their own rule.
bool isAcceptableName(std::string_view gbk);

}  // namespace base
