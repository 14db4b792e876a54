#include "http/templates.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "http/template_folder.h"

namespace http {

std::string LoadTemplate(const std::filesystem::path& folder, std::string_view name) {
    const auto path = templateFile(folder, name);
    if (!path) return {};
    std::error_code ec;
    const auto size = std::filesystem::file_size(*path, ec);
    if (ec || size > kMaxTemplateBytes) return {};

    std::ifstream in(*path, std::ios::binary);
    if (!in) return {};
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {};

    std::string text;
    text.reserve(bytes.size() + 1);
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        const std::size_t next = end == std::string::npos ? bytes.size() : end + 1;
        if (end == std::string::npos) end = bytes.size();
        else if (end > start && bytes[end - 1] == '\r') --end;
        text.append(bytes, start, end - start);
        text += '\r';
        start = next;
    }
    return text;
}

std::string ReplaceAll(std::string_view text, std::string_view marker, std::string_view replacement) {
    if (marker.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, from)) {
        out.append(text.substr(from, at - from));
        out.append(replacement);
        from = at + marker.size();
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace http
