// Small files of the template folder kept as whole answers, header and body in one
// text, so that a repeated fetch is one write and no read of the disk. Every use first
// looks at the file again (identity, size, change times): an edited page is served new.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "http/file_source.h"

namespace http {

// What tells one version of a file from the next without reading it.
struct FileStamp {
    unsigned long long device = 0, inode = 0, size = 0;
    long long modifiedNs = 0, changedNs = 0;  // since the epoch, by the real-time clock
    bool operator==(const FileStamp&) const = default;
    // Whether the last change lies at least `settle` back.
    bool settled(std::chrono::milliseconds settle) const;
};

// Nothing when the path cannot be looked at.
std::optional<FileStamp> stampOf(const std::filesystem::path& path);

class FileCache {
public:
    // A file changed less than `settle` ago is served but not kept: file times have a
    // coarse tick, and an edit of the same size within one tick would leave the stamp as it was.
    explicit FileCache(std::chrono::milliseconds settle = std::chrono::seconds(2)) : m_settle(settle) {}

    // Larger files are streamed from the disk, a chunk at a time, so that what a slow
    // reader's connection holds stays within one chunk either way.
    static constexpr std::size_t kMaxFileBytes = kFileChunkBytes;
    static constexpr std::size_t kMaxEntries = 256;

    // Header and body; nothing when the file is not a regular file, is larger than
    // kMaxFileBytes, or cannot be read whole.
    std::shared_ptr<const std::string> answer(const std::filesystem::path& path, std::string_view contentType);

    std::size_t entries() const;

private:
    struct Entry {
        FileStamp stamp;
        std::string contentType;
        std::shared_ptr<const std::string> answer;
    };

    std::chrono::milliseconds m_settle;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
};

// The one the listen port's file answers share.
FileCache& fileCache();

}  // namespace http
