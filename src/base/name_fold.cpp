/*
 * Turns a GBK name into the key by which look-alike names compare equal. A table from two-byte GBK
 * characters to their folded text is built on first use, by running ranges of code points through
 * the fold and the GBK codec. foldName then walks the name, folding single bytes directly and
 * looking two-byte characters up. ASCII results of both paths pass through foldAscii, so a
 * full-width letter and its plain form end as the same byte.
 */
#include "base/name_fold.h"

#include <cstdint>
#include <unordered_map>

#include "base/gbk.h"

namespace base {
namespace {

char foldAscii(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    if (c == '0') return 'o';
    if (c == '1') return 'l';
    return c;
}

// The last branch writes three bytes and so reaches U+FFFF, which is above every code point used
// here.
std::string utf8Of(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// Lower-case Greek and Cyrillic letters that read as a Latin letter in either case
// (Cyrillic В reads as B, so в folds to b with it).
char32_t latinLookAlike(char32_t lower) {
    switch (lower) {
        case U'α': return U'a';
        case U'β': return U'b';
        case U'ε': return U'e';
        case U'ζ': return U'z';
        case U'η': return U'h';
        case U'ι': return U'i';
        case U'κ': return U'k';
        case U'μ': return U'm';
        case U'ν': return U'n';
        case U'ο': return U'o';
        case U'ρ': return U'p';
        case U'τ': return U't';
        case U'υ': return U'y';
        case U'χ': return U'x';
        case U'а': return U'a';
        case U'в': return U'b';
        case U'е': return U'e';
        case U'к': return U'k';
        case U'м': return U'm';
        case U'н': return U'h';
        case U'о': return U'o';
        case U'р': return U'p';
        case U'с': return U'c';
        case U'т': return U't';
        case U'у': return U'y';
        case U'х': return U'x';
        default: return lower;
    }
}

// The steps build on each other: a capital is lowered first, because latinLookAlike knows small
// letters alone. U+0412 becomes U+0432 and then b. Full-width U+FF21 becomes A, which addFold
// lowers through foldAscii. U+0401 needs its own line, as its small letter lies 0x50 further on,
// not 0x20.
char32_t foldCodePoint(char32_t cp) {
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;  // full-width forms
    if (cp >= 0x0391 && cp <= 0x03A9) cp += 0x20;    // Greek capitals
    if (cp >= 0x0410 && cp <= 0x042F) cp += 0x20;    // Cyrillic capitals
    if (cp == 0x0401) cp = 0x0451;                   // Ё
    return latinLookAlike(cp);
}

using FoldTable = std::unordered_map<std::uint16_t, std::string>;

void addFold(FoldTable& table, char32_t cp) {
    const std::string from = utf8ToGbk(utf8Of(cp));
    if (from.size() != 2) return;  // a character GBK lacks
    const char32_t folded = foldCodePoint(cp);
    const std::string to = folded < 0x80 ? std::string(1, foldAscii(static_cast<char>(folded)))
                                         : utf8ToGbk(utf8Of(folded));
    // A character that folds to itself needs no entry, since a failed look-up in foldName keeps
    // it.
    if (to == from || to.find('?') != std::string::npos) return;
    // Lead byte high, trail byte low: 0xA3 0xC1 gives 0xA3C1. foldName must build its key the same
    // way.
    const auto key = static_cast<std::uint16_t>(static_cast<unsigned char>(from[0]) << 8 |
                                                static_cast<unsigned char>(from[1]));
    table.emplace(key, to);
}

// Built once, from code points through the GBK codec, so that no fold converts text.
const FoldTable& foldTable() {
    static const FoldTable table = [] {
        FoldTable t;
        for (char32_t cp = 0xFF01; cp <= 0xFF5E; ++cp) addFold(t, cp);
        // The range runs on through the small letters, because they too can fold to Latin ones, as
        // U+03B1 does to a.
        for (char32_t cp = 0x0391; cp <= 0x03C9; ++cp) addFold(t, cp);
        for (char32_t cp = 0x0401; cp <= 0x0451; ++cp) addFold(t, cp);
        return t;
    }();
    return table;
}

const std::string& ideographicSpace() {
    static const std::string space = utf8ToGbk(utf8Of(0x3000));
    return space;
}

}  // namespace

std::string foldName(std::string_view gbk) {
    const FoldTable& table = foldTable();
    const std::string& space = ideographicSpace();
    std::string out;
    out.reserve(gbk.size());
    std::size_t keep = 0;  // the end of the last character that is not an ideographic space
    for (std::size_t at = 0; at < gbk.size();) {
        const std::size_t length = gbkCharLength(gbk, at);
        const std::string_view character = gbk.substr(at, length);
        at += length;
        if (length == 1) {
            out += foldAscii(character[0]);
        } else if (character == space) {
            // The space is appended without moving keep, so it survives if another character
            // follows and is cut off by the final resize if none does. A name of nothing but these
            // spaces folds to an empty key.
            out += character;
            continue;
        } else {
            const auto key = static_cast<std::uint16_t>(static_cast<unsigned char>(character[0]) << 8 |
                                                        static_cast<unsigned char>(character[1]));
            const auto found = table.find(key);
            out += found == table.end() ? std::string(character) : found->second;
        }
        keep = out.size();
    }
    out.resize(keep);
    return out;
}

}  // namespace base
