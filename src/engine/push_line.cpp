#include "engine/push_line.h"

#include <array>

#include "base/gbk.h"

namespace engine {
namespace {

constexpr std::string_view kLineStart = "<script language=\"javascript\">top.praseaction('";
constexpr std::string_view kLineEnd = "')</script>\r";

// Bytes that stand for themselves in the quoted string: neither a GBK lead byte nor one
// of the escaped ones. Copied in runs, since nearly every byte of a line is one.
constexpr std::array<bool, 256> kPlainBytes = [] {
    std::array<bool, 256> plain{};
    for (int b = 0; b < 256; ++b) plain[static_cast<std::size_t>(b)] = b < 0x81 || b > 0xFE;
    for (const char c : {'\\', '\'', '\r', '\n', '<'}) plain[static_cast<unsigned char>(c)] = false;
    return plain;
}();

// Room for the line of a message of ordinary text (a few escapes).
std::size_t lineSizeHint(std::string_view message) {
    return kLineStart.size() + message.size() + message.size() / 8 + kLineEnd.size();
}

}  // namespace

std::string MakePushLine(std::string_view message) {
    std::string line;
    line.reserve(lineSizeHint(message));
    AppendPushLine(line, message);
    return line;
}

std::string FirstPushLines(std::string_view head, std::initializer_list<std::string_view> messages) {
    std::size_t size = head.size();
    for (const std::string_view message : messages) size += lineSizeHint(message);
    std::string lines;
    lines.reserve(size);
    lines += head;
    for (const std::string_view message : messages) AppendPushLine(lines, message);
    return lines;
}

void AppendPushLine(std::string& line, std::string_view message) {
    line += kLineStart;
    for (std::size_t i = 0; i < message.size();) {
        std::size_t run = i;
        while (run < message.size() && kPlainBytes[static_cast<unsigned char>(message[run])]) ++run;
        line.append(message.data() + i, run - i);
        if (run == message.size()) break;
        i = run;
        const std::size_t length = base::gbkCharLength(message, i);
        if (length == 2) {
            line.append(message.data() + i, 2);
            i += 2;
            continue;
        }
        const char c = message[i++];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x81 && byte <= 0xFE) {
            // A lead byte without its trail byte would pair with the backslash of a
            // following escape in the browser, and the quote after it would end the string.
            line += '?';
            continue;
        }
        switch (c) {
            case '\\': line += "\\\\"; break;
            case '\'': line += "\\'"; break;
            case '\r': line += "\\r"; break;
            case '\n': line += "\\n"; break;
            case '<': line += "\\x3C"; break;
            default: line += c;
        }
    }
    line += kLineEnd;
}

std::string decodePushLine(std::string_view line) {
    if (line.substr(0, kLineStart.size()) != kLineStart) return {};
    line.remove_prefix(kLineStart.size());
    const auto end = line.rfind(kLineEnd);
    if (end == std::string_view::npos) return {};
    line = line.substr(0, end);
    std::string text;
    for (std::size_t i = 0; i < line.size();) {
        if (base::gbkCharLength(line, i) == 2) {
            text.append(line.data() + i, 2);
            i += 2;
            continue;
        }
        const char c = line[i++];
        if (c != '\\' || i >= line.size()) {
            text += c;
            continue;
        }
        const char e = line[i++];
        switch (e) {
            case 'r': text += '\r'; break;
            case 'n': text += '\n'; break;
            case 'x':
                if (i + 2 <= line.size()) {
                    text += static_cast<char>(std::stoi(std::string(line.substr(i, 2)), nullptr, 16));
                    i += 2;
                }
                break;
            default: text += e;
        }
    }
    return text;
}

std::vector<std::string> decodePushLines(std::string_view bytes) {
    std::vector<std::string> messages;
    for (std::size_t at = bytes.find(kLineStart); at != std::string_view::npos; at = bytes.find(kLineStart, at)) {
        // An escaped message holds no CR, so the first end after the start is its own.
        const std::size_t end = bytes.find(kLineEnd, at + kLineStart.size());
        if (end == std::string_view::npos) break;
        messages.push_back(decodePushLine(bytes.substr(at, end + kLineEnd.size() - at)));
        at = end + kLineEnd.size();
    }
    return messages;
}

}  // namespace engine
