// Collects one request from the bytes a connection delivers: the header block up to its
// blank line and, for a POST, the body up to its Content-Length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace http {

struct RequestLimits {
    std::size_t maxHeaderBytes = 16 * 1024;
    std::size_t maxBodyBytes = 64 * 1024;
};

class RequestReader {
public:
    enum class Status { NeedMore, Complete, HeaderTooLarge, BodyTooLarge, BadContentLength };

    explicit RequestReader(RequestLimits limits = {}) : m_limits(limits) {}

    // Appends bytes; once the status is no longer NeedMore, further bytes are ignored.
    Status feed(std::string_view bytes);
    Status status() const { return m_status; }
    // The request so far; when complete, exactly the header block and the body.
    const std::string& text() const { return m_text; }
    std::string takeText() { return std::move(m_text); }

private:
    Status afterHeaderBlock();

    RequestLimits m_limits;
    Status m_status = Status::NeedMore;
    std::string m_text;
    std::size_t m_headerEnd = 0;  // one past the blank line; 0 while not seen
    std::size_t m_wanted = 0;     // whole request length once the header block is in
};

}  // namespace http
