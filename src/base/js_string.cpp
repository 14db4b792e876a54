/*
 * Builds the escaped text in one pass over whole GBK characters: two-byte ones are copied
 * untouched, and single bytes alone reach the escaping switch.
 */
#include "base/js_string.h"

#include "base/gbk.h"

namespace base {

std::string escapeJsString(std::string_view gbk, char quote) {
    std::string out;
    out.reserve(gbk.size() + gbk.size() / 8);
    for (std::size_t i = 0; i < gbk.size();) {
        if (gbkCharLength(gbk, i) == 2) {
            out.append(gbk.data() + i, 2);
            i += 2;
            continue;
        }
        const char c = gbk[i++];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x81 && byte <= 0xFE) {
            out += '?';
            continue;
        }
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case '<': out += "\\x3C"; break;
            default:
                // With quote ' the text it's "x" becomes it\'s "x"; the other kind of quote cannot
                // end the literal.
                if (c == quote) out += '\\';
                out += c;
        }
    }
    return out;
}

}  // namespace base
