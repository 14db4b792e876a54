// GBK byte text: conversion to and from UTF-8, and walking whole characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Characters GBK lacks become '?'; malformed input bytes are passed through as '?'.
std::string utf8ToGbk(std::string_view utf8);
std::string gbkToUtf8(std::string_view gbk);

// Bytes of the character starting at text[pos]: 2 for a lead byte with a valid
// trail byte, else 1. A trail byte may equal '\\', '|' or '\''.
inline std::size_t gbkCharLength(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead >= 0x81 && lead <= 0xFE && pos + 1 < text.size()) {
        const auto trail = static_cast<unsigned char>(text[pos + 1]);
        if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) return 2;
    }
    return 1;
}

// A fixed text of the system, written in the source as UTF-8 and held as GBK.
// Converted once, when the constant is constructed.
class GbkText {
public:
    explicit GbkText(std::string_view utf8) : m_bytes(utf8ToGbk(utf8)) {}
    const std::string& str() const { return m_bytes; }
    operator const std::string&() const { return m_bytes; }
    operator std::string_view() const { return m_bytes; }

private:
    std::string m_bytes;
};

inline std::string operator+(const GbkText& a, std::string_view b) { return a.str() + std::string(b); }
inline std::string operator+(std::string a, const GbkText& b) { return a += b.str(); }
inline std::string operator+(const GbkText& a, const GbkText& b) { return a.str() + b.str(); }
inline std::string operator+(const GbkText& a, const char* b) { return a.str() + b; }

// Characters, as gbkCharLength walks them.
std::size_t gbkCharCount(std::string_view text);

// Short strings of the records hold at most 254 bytes. The cut keeps whole characters:
// a lead byte left without its trail byte would pair with the separator after the text.
constexpr std::size_t kShortStringMax = 254;
std::string cutShort(std::string_view text, std::size_t maxBytes = kShortStringMax);

}  // namespace base
