#include "http/templates.h"

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "http/file_cache.h"

#include "http/template_folder.h"

namespace http {
namespace {

std::string readTemplate(const std::filesystem::path& path);

// The chat page is filled in at every log-in: its lines are converted once per version
// of the file, not at each request.
class TemplateCache {
public:
    // Larger pages are read at each use, so that the cache's memory stays small.
    static constexpr std::size_t kMaxCachedBytes = 1 << 20;

    std::string load(const std::filesystem::path& path) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return {};
        const FileStamp stamp{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
                              static_cast<unsigned long long>(info.st_size),
                              static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                              static_cast<long long>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
        const std::string key = path.string();
        {
            std::scoped_lock lock(m_mutex);
            const auto it = m_entries.find(key);
            if (it != m_entries.end() && it->second.stamp == stamp) return *it->second.text;
        }
        auto text = std::make_shared<const std::string>(readTemplate(path));
        // A file changed while it was read is read again next time.
        struct stat after {};
        if (text->size() <= kMaxCachedBytes && ::stat(path.c_str(), &after) == 0 && after.st_size == info.st_size && after.st_mtim.tv_sec == info.st_mtim.tv_sec &&
            after.st_mtim.tv_nsec == info.st_mtim.tv_nsec && after.st_ino == info.st_ino) {
            std::scoped_lock lock(m_mutex);
            if (m_entries.size() >= FileCache::kMaxEntries) m_entries.clear();
            m_entries[key] = Entry{stamp, text};
        }
        return *text;
    }

private:
    struct Entry {
        FileStamp stamp;
        std::shared_ptr<const std::string> text;
    };
    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
};

std::string readTemplate(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxTemplateBytes) return {};

    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return {};
    bytes.resize(static_cast<std::size_t>(in.gcount()));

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

}  // namespace

std::string LoadTemplate(const std::filesystem::path& folder, std::string_view name) {
    const auto path = templateFile(folder, name);
    if (!path) return {};
    static TemplateCache cache;
    return cache.load(*path);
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
