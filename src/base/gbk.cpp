/*
 * Converts text between UTF-8 and GBK through iconv, and counts or cuts GBK text by whole
 * characters. Both public conversions return pure ASCII as it is, since its bytes are the same in
 * either encoding, and send the rest through one shared loop that replaces what iconv rejects and
 * goes on. Counting and cutting advance by gbkCharLength, so neither splits a two-byte character.
 */
#include "base/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace base {
namespace {

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

std::string convert(std::string_view in, const char* to, const char* from) {
    const iconv_t raw = iconv_open(to, from);
    // Without a converter the input comes back unconverted.
    if (raw == reinterpret_cast<iconv_t>(-1)) return std::string(in);
    std::unique_ptr<void, IconvCloser> cd(raw);

    std::string out;
    out.resize(in.size() * 2 + 8);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();
    while (srcLeft > 0) {
        if (iconv(raw, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            // iconv has already moved dst past what it wrote, and resize may move the buffer, so
            // the offset is kept and dst rebuilt from it.
            const std::size_t used = static_cast<std::size_t>(dst - out.data());
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dstLeft = out.size() - used;
            continue;
        }
        // EILSEQ or EINVAL: one unconvertible byte (or character) becomes '?'.
        if (dstLeft == 0) {
            const std::size_t used = static_cast<std::size_t>(dst - out.data());
            out.resize(out.size() * 2);
            dst = out.data() + used;
            dstLeft = out.size() - used;
        }
        *dst++ = '?';
        --dstLeft;
        // Skip a whole UTF-8 sequence, or one byte of anything else.
        std::size_t skip = 1;
        if (std::string_view(from) == "UTF-8") {
            const auto c = static_cast<unsigned char>(*src);
            // A lead byte 0xE4 skips three bytes, so a Chinese character gives one '?', not three.
            // The clamp below keeps srcLeft from wrapping when the text ends inside a sequence.
            skip = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (skip > srcLeft) skip = srcLeft;
        }
        src += skip;
        srcLeft -= skip;
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
    return out;
}

bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

std::string utf8ToGbk(std::string_view utf8) {
    if (isAscii(utf8)) return std::string(utf8);
    return convert(utf8, "GBK", "UTF-8");
}

std::string gbkToUtf8(std::string_view gbk) {
    if (isAscii(gbk)) return std::string(gbk);
    return convert(gbk, "UTF-8", "GBK");
}

std::size_t gbkCharCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); at += gbkCharLength(text, at)) ++count;
    return count;
}

std::string cutShort(std::string_view text, std::size_t maxBytes) {
    std::size_t end = 0;
    while (end < text.size()) {
        const std::size_t next = end + gbkCharLength(text, end);
        // With maxBytes 3 and two two-byte characters, end stops at 2, because the next step would
        // reach 4.
        if (next > maxBytes) break;
        end = next;
    }
    return std::string(text.substr(0, end));
}

}  // namespace base
