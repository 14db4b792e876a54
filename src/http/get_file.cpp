#include "http/get_file.h"

#include <array>
#include <utility>

#include "http/http_texts.h"
#include "http/responses.h"
#include "http/template_folder.h"

namespace http {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kContentTypes{{
    {"css", "text/css"},
    {"htm", "Text/html"},
    {"html", "Text/html"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},
    {"js", "application/x-javascript"},
    {"avi", "video/x-msvideo"},
    {"wav", "audio/wav"},
}};

// The name comes from the request and goes back into a page; bytes below 0x40 are never
// GBK trail bytes, so escaping byte by byte keeps the characters whole.
std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string_view contentTypeFor(std::string_view extension) {
    for (const auto& [known, type] : kContentTypes)
        if (known == extension) return type;
    return "application/x-msdownload";
}

void getFileAction(Connection& connection, const std::vector<std::string>& words, const std::filesystem::path& folder) {
    if (words.size() < 2) {
        SendErrorPage(connection, texts::kNoFileName);
        return;
    }
    const std::string_view name = words[1].empty() ? kDefaultPage : std::string_view(words[1]);
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) {
        SendErrorPage(connection, texts::kNoFileName);
        return;
    }
    const std::string_view extension = name.substr(dot + 1);
    if (extension.empty()) {
        SendErrorPage(connection, texts::kNoFileExtension);
        return;
    }
    const auto path = templateFile(folder, name);
    if (!path) {
        SendErrorPage(connection, texts::kMissingFile + htmlEscape(name));
        return;
    }
    SendFile(connection, *path, contentTypeFor(extension));
}

}  // namespace http
