/*
 * Gathers a request from pieces of any size and decides where it ends. feed first looks for the
 * blank line; once it is found, afterHeaderBlock sets the whole length wanted, and later calls
 * only fill up to it. The status moves once from NeedMore to a final value and then stays, and a
 * stated body length is checked before the body is waited for.
 */
#include "http/request_reader.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace http {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

std::size_t firstPrintable(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
    return i;
}

}  // namespace

RequestReader::Status RequestReader::feed(std::string_view bytes) {
    if (m_status != Status::NeedMore) return m_status;

    // A separator may be split between two calls, so the search backs up three bytes: with 10
    // printable bytes held it starts again at 7, where "\r\n\r" may already wait for its "\n".
    if (m_headerEnd == 0) {
        // Leading line ends before the request line are skipped, as trimming would.
        const std::size_t searchFrom = std::max(firstPrintable(m_text), m_text.size() >= 3 ? m_text.size() - 3 : 0);
        m_text.append(bytes);
        const std::size_t start = std::max(searchFrom, firstPrintable(m_text));
        const auto end = m_text.find(kHeaderEnd, start);
        if (end == std::string::npos) {
            if (m_text.size() > m_limits.maxHeaderBytes) m_status = Status::HeaderTooLarge;
            return m_status;
        }
        m_headerEnd = end + kHeaderEnd.size();
        if (m_headerEnd > m_limits.maxHeaderBytes) return m_status = Status::HeaderTooLarge;
        m_status = afterHeaderBlock();
        // NeedMore here means the header block was accepted; the check below then completes a
        // request whose body came along with it or that has none.
        if (m_status != Status::NeedMore) return m_status;
    } else {
        // m_text is shorter than m_wanted here, or the status would be Complete already, so the
        // subtraction cannot wrap.
        m_text.append(bytes.substr(0, m_wanted - m_text.size()));
    }

    if (m_text.size() >= m_wanted) {
        m_text.resize(m_wanted);
        m_status = Status::Complete;
    }
    return m_status;
}

RequestReader::Status RequestReader::afterHeaderBlock() {
    // Dropping only the last two bytes leaves a line end after the last header, so the search for
    // lineEnd below finds one.
    const std::string_view block = std::string_view(m_text).substr(0, m_headerEnd - 2);
    const std::size_t start = firstPrintable(block);
    const std::string_view request = block.substr(start);
    const auto blank = request.find(' ');
    const bool isPost = blank != std::string_view::npos && equalsNoCase(request.substr(0, blank), "POST");

    std::optional<std::size_t> length;
    if (isPost) {
        std::size_t lineStart = request.find("\r\n");
        while (lineStart != std::string_view::npos && lineStart + 2 < request.size()) {
            lineStart += 2;
            const auto lineEnd = request.find("\r\n", lineStart);
            const std::string_view line = request.substr(lineStart, lineEnd - lineStart);
            lineStart = lineEnd;
            const auto colon = line.find(':');
            if (colon == std::string_view::npos || !equalsNoCase(trimBlanks(line.substr(0, colon)), "content-length"))
                continue;
            const std::string_view digits = trimBlanks(line.substr(colon + 1));
            std::size_t value = 0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (ec == std::errc::result_out_of_range) return Status::BodyTooLarge;
            // Only plain digits pass: "+5" and "5, 5" are refused. A repeated header is accepted
            // when it gives the same number.
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || (length && *length != value))
                return Status::BadContentLength;
            length = value;
        }
    }
    if (length && *length > m_limits.maxBodyBytes) return Status::BodyTooLarge;
    // A 38-byte header block with a Content-Length of 5 makes 43; without a length the request
    // ends at the blank line.
    m_wanted = m_headerEnd + length.value_or(0);
    return Status::NeedMore;
}

}  // namespace http
