#include "http/templates.h"

#include <chrono>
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
    static constexpr std::chrono::seconds kSettle{2};

    std::shared_ptr<const std::string> load(const std::filesystem::path& path) {
        const auto stamp = stampOf(path);
        if (!stamp) return empty();
        const std::string key = path.string();
        {
            std::scoped_lock lock(m_mutex);
            const auto it = m_entries.find(key);
            if (it != m_entries.end() && it->second.stamp == *stamp) return it->second.text;
        }
        auto text = std::make_shared<const std::string>(readTemplate(path));
        // A file changed while it was read, or so lately that an edit could keep its
        // stamp, is read again next time.
        if (text->size() <= kMaxCachedBytes && stamp->settled(kSettle) && stampOf(path) == stamp) {
            std::scoped_lock lock(m_mutex);
            if (m_entries.size() >= FileCache::kMaxEntries) m_entries.clear();
            m_entries[key] = Entry{*stamp, text};
        }
        return text;
    }

    static std::shared_ptr<const std::string> empty() {
        static const auto none = std::make_shared<const std::string>();
        return none;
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

std::shared_ptr<const std::string> SharedTemplate(const std::filesystem::path& folder, std::string_view name) {
    const auto path = templateFile(folder, name);
    if (!path) return TemplateCache::empty();
    static TemplateCache cache;
    return cache.load(*path);
}

std::string LoadTemplate(const std::filesystem::path& folder, std::string_view name) {
    return *SharedTemplate(folder, name);
}

void AppendReplacingAll(std::string& out, std::string_view text, std::string_view marker, std::string_view replacement) {
    if (marker.empty()) {
        out.append(text);
        return;
    }
    std::size_t count = 0;
    for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + marker.size()))
        ++count;
    // A page of tens of KiB grown by doubling would pass malloc's mapping threshold and
    // cost a map and an unmap at every log-in.
    out.reserve(out.size() + text.size() + count * replacement.size() - count * marker.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, from)) {
        out.append(text.substr(from, at - from));
        out.append(replacement);
        from = at + marker.size();
    }
    out.append(text.substr(from));
}

std::string ReplaceAll(std::string_view text, std::string_view marker, std::string_view replacement) {
    std::string out;
    AppendReplacingAll(out, text, marker, replacement);
    return out;
}

}  // namespace http
