/*
 * Turns one raw request into parameter text and reads single values out of it. trimRequest comes
 * first, because ParseRequest takes the method from the very first byte up to the first blank. GET
 * and POST then go their own ways to the text that GetParam searches and UrlDecode decodes.
 * Nothing is kept between calls, and an unknown method or a missing parameter gives an empty
 * string.
 */
#include "http/request_parser.h"

#include <algorithm>

namespace http {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kFilePrefix = "action=/getfile ";

// The cast matters where char is signed: a byte such as 0xE4 would be negative there and count as
// trimmable.
bool isTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The text before the first blank; "" when there is no blank.
std::string_view beforeBlank(std::string_view text) {
    const auto blank = text.find(' ');
    return blank == std::string_view::npos ? std::string_view{} : text.substr(0, blank);
}

bool methodIs(std::string_view method, std::string_view upper) {
    if (method.size() != upper.size()) return false;
    for (std::size_t i = 0; i < method.size(); ++i) {
        char c = method[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i]) return false;
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string parseGet(std::string_view request) {
    const auto lineEnd = request.find(kLineEnd);
    // A one-line request lost its line end to trimming; its line counts as empty.
    std::string_view line = lineEnd == std::string_view::npos ? std::string_view{} : request.substr(0, lineEnd);
    // The five bytes are "GET /": "GET /a.htm?x=1 HTTP/1.1" becomes "a.htm?x=1 HTTP/1.1", which
    // gives "x=1". The min keeps a shorter line from being cut past its end.
    line.remove_prefix(std::min<std::size_t>(5, line.size()));

    if (const auto question = line.find('?'); question != std::string_view::npos)
        return std::string(beforeBlank(line.substr(question + 1)));
    return std::string(kFilePrefix) + std::string(beforeBlank(line));
}

std::string parsePost(std::string_view request) {
    if (const auto end = request.find(kHeaderEnd); end != std::string_view::npos)
        return std::string(request.substr(end + kHeaderEnd.size()));
    // An empty body's separator was trimmed away with the trailing line ends.
    return request.size() > 3 ? std::string(request.substr(3)) : std::string();
}

}  // namespace

std::string trimRequest(std::string_view raw) {
    // The cut comes before the trimming, so blanks just ahead of the zero byte go too.
    if (const auto zero = raw.find('\0'); zero != std::string_view::npos) raw = raw.substr(0, zero);
    while (!raw.empty() && isTrimmed(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && isTrimmed(raw.back())) raw.remove_suffix(1);
    return std::string(raw);
}

std::string ParseRequest(std::string_view request) {
    const auto blank = request.find(' ');
    if (blank == std::string_view::npos) return {};
    const std::string_view method = request.substr(0, blank);
    if (methodIs(method, "GET")) return parseGet(request);
    if (methodIs(method, "POST")) return parsePost(request);
    return {};
}

std::string GetParam(std::string_view text, std::string_view name) {
    if (name.empty()) return {};
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + name.size())) {
        const std::size_t after = at + name.size();
        const bool startsParameter = at == 0 || text[at - 1] == '&';
        // A hit inside a longer name is passed over: for "tag" in "usertag=1&tag=2", the hit at 4
        // follows "r", while the one at 10 follows "&" and has "=" after it, so the value is "2".
        if (!startsParameter || after >= text.size() || text[after] != '=') continue;
        std::string_view value = text.substr(after + 1);
        return UrlDecode(value.substr(0, value.find('&')));
    }
    return {};
}

std::string UrlDecode(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            const int high = i + 1 < value.size() ? hexValue(value[i + 1]) : -1;
            const int low = i + 2 < value.size() ? hexValue(value[i + 2]) : -1;
            // One bad or cut-off escape gives back the whole input, plus signs included: "a+b%4"
            // stays "a+b%4", while "a+%41" becomes "a A".
            if (high < 0 || low < 0) return std::string(value);
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace http
