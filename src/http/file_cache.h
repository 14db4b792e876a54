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
#include <utility>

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

    // The same for the file `name` of the template folder `folder` (see templateFile),
    // looked at on disk at most once per tick of the kernel's coarse clock: a burst of
    // fetches of one file costs one look, and an edit shows from the next tick. Nothing
    // also when the name is refused; the caller then finds out why.
    std::shared_ptr<const std::string> answer(const std::filesystem::path& folder, std::string_view name,
                                              std::string_view contentType);

    std::size_t entries() const;

private:
    struct Entry {
        FileStamp stamp;
        std::string contentType;
        std::shared_ptr<const std::string> answer;
    };
    // A folder's name as asked, and the kept answer it led to when last looked at.
    struct Seen {
        long long tick = 0;
        std::string contentType;
        std::shared_ptr<const std::string> answer;
    };
    // The answer, and whether it was kept (it is settled and small).
    std::pair<std::shared_ptr<const std::string>, bool> lookUp(const std::filesystem::path& path,
                                                               std::string_view contentType);

    std::chrono::milliseconds m_settle;
    mutable std::mutex m_mutex;
    std::unordered_map<std::string, Entry> m_entries;
    std::unordered_map<std::string, Seen> m_seen;  // by the folder and name as asked
};

// The one the listen port's file answers share.
FileCache& fileCache();

}  // namespace http
