#include "http/templates.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "http/file_cache.h"

#include "http/template_folder.h"

namespace http {
namespace {

std::optional<std::string> readBytes(const std::filesystem::path& path);
std::string toPageLines(const std::string& bytes);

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
        Entry young;
        {
            std::scoped_lock lock(m_mutex);
            const auto it = m_entries.find(key);
            if (it != m_entries.end() && it->second.stamp == *stamp) {
                if (!it->second.bytes) return it->second.text;
                young = it->second;
            }
        }
        const std::optional<std::string> bytes = readBytes(path);
        if (!bytes) return empty();
        // A file changed so lately that an edit could keep its stamp is read at each use;
        // while it reads as it did, its converted lines are shared (a page copied in just
        // before the server started would otherwise be converted at every log-in).
        const bool same = young.bytes && *young.bytes == *bytes;
        auto text = same ? young.text : std::make_shared<const std::string>(toPageLines(*bytes));
        // A file changed while it was read is read again next time.
        if (text->size() > kMaxCachedBytes || stampOf(path) != stamp) return text;
        Entry entry{*stamp, text, nullptr};
        if (!stamp->settled(kSettle)) entry.bytes = same ? young.bytes : std::make_shared<const std::string>(*bytes);
        std::scoped_lock lock(m_mutex);
        if (m_entries.size() >= FileCache::kMaxEntries) m_entries.clear();
        m_entries[key] = std::move(entry);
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
        std::shared_ptr<const std::string> bytes;  // the file as read, kept while it is young
    };
    std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
};

std::optional<std::string> readBytes(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxTemplateBytes) return std::nullopt;

    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::string toPageLines(const std::string& bytes) {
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
