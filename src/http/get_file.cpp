/*
 * Serves one file named by the action's second word, choosing the content type from the name and
 * trying the shared cache first. What the cache declines is resolved again through templateFile,
 * which separates a name with no file behind it from one to hand to SendFile.
 */
#include "http/get_file.h"

#include <array>
#include <utility>

#include "base/chat_text.h"
#include "http/file_cache.h"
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

}  // namespace

// The match is exact, so "JPG" gets the fallback type, as does any extension not listed.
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
    // An empty second word means the default page, while a missing one was refused above.
    const std::string_view name = words[1].empty() ? kDefaultPage : std::string_view(words[1]);
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) {
        SendErrorPage(connection, texts::kNoFileName);
        return;
    }
    // Everything after the first dot counts: "a.b.css" gives "b.css", which is not in the table
    // and gets the fallback type.
    const std::string_view extension = name.substr(dot + 1);
    if (extension.empty()) {
        SendErrorPage(connection, texts::kNoFileExtension);
        return;
    }
    const std::string_view type = contentTypeFor(extension);
    if (const auto whole = fileCache().answer(folder, name, type)) {
        connection.write(*whole);
        connection.close();
        return;
    }
    // The cache returns null for several reasons, among them a file over its size limit, which
    // SendFile can still send.
    const auto path = templateFile(folder, name);
    if (!path) {
        // The name comes from the request and goes into an HTML page, so it is escaped.
        SendErrorPage(connection, texts::kMissingFile + base::escapeChatText(name));
        return;
    }
    SendFile(connection, *path, type);
}

}  // namespace http
