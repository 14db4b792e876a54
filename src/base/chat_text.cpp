/*
 * Makes chatter-supplied GBK text fit for a push message and decides which names are acceptable.
 * Both functions walk the text the same way: a whole two-byte character is stepped over first, and
 * only a byte standing alone is compared with the special characters. They differ in what follows,
 * as one rewrites such a byte and the other refuses the name.
 */
#include "base/chat_text.h"

#include "base/gbk.h"

namespace base {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isLeadByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x81 && byte <= 0xFE;
}

// Length of the numeric character reference starting with the '&' at text[pos], or 0.
std::size_t numericReferenceLength(std::string_view text, std::size_t pos) {
    // For "&#20320;" the digits start at offset 2 and the ';' is at 7, so the length is 8. "&#;"
    // has no digits and gives 0.
    std::size_t i = pos + 1;
    if (i >= text.size() || text[i] != '#') return 0;
    ++i;
    bool isHex = false;
    if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        isHex = true;
        ++i;
    }
    const std::size_t digitsStart = i;
    while (i < text.size() && (isHex ? isHexDigit(text[i]) : isDigit(text[i]))) ++i;
    if (i == digitsStart || i >= text.size() || text[i] != ';') return 0;
    return i + 1 - pos;
}

}  // namespace

std::string escapeChatText(std::string_view gbk) {
    std::string out;
    out.reserve(gbk.size() + gbk.size() / 4);
    for (std::size_t i = 0; i < gbk.size();) {
        if (gbkCharLength(gbk, i) == 2) {
            out.append(gbk.data() + i, 2);
            i += 2;
            continue;
        }
        const char c = gbk[i];
        if (c == '&') {
            // With length 0 the '&' is an ordinary one and goes on to the switch, which escapes
            // it.
            if (const std::size_t length = numericReferenceLength(gbk, i)) {
                out.append(gbk.data() + i, length);
                i += length;
                continue;
            }
        }
        ++i;
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            case '|': out += "&#124;"; break;
            // Whole pairs were copied above, so a lead byte that gets here has no valid trail
            // byte.
            default: out += isLeadByte(c) ? '?' : c;
        }
    }
    return out;
}

bool isAcceptableName(std::string_view gbk) {
    for (std::size_t i = 0; i < gbk.size();) {
        if (gbkCharLength(gbk, i) == 2) {
            i += 2;
            continue;
        }
        const char c = gbk[i++];
        const auto byte = static_cast<unsigned char>(c);
        // A space, 0x20, passes. A numeric reference does not, since '&' has no exception here.
        if (byte < 0x20 || byte == 0x7F || isLeadByte(c)) return false;
        switch (c) {
            case '<': case '>': case '&': case '"': case '\'': case '|': return false;
            default: break;
        }
    }
    return true;
}

}  // namespace base
