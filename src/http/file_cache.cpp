/*
 * Answers a file request from memory while the file on disk still carries the stamp it had when
 * read. Two maps work in layers: m_seen, keyed by folder and name as asked, skips even the stat
 * within one clock tick, and m_entries, keyed by the resolved path, skips the read. A miss in the
 * first goes through templateFile to lookUp, which checks or refills the second. One mutex guards
 * both maps and is released during disk work, so two threads may read the same file at once and
 * the later store wins.
 */
#include "http/file_cache.h"

#include <fcntl.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "http/responses.h"
#include "http/template_folder.h"

namespace http {
namespace {

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

FileStamp stampOf(const struct stat& info) {
    return FileStamp{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
                 static_cast<unsigned long long>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// The whole file, read through its own descriptor; nothing when it changed size meanwhile.
std::optional<std::string> readWhole(int fd, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, bytes.data() + got, size - got);
        if (n == 0) return std::nullopt;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

// One value per tick of the kernel's timer: read from memory, no system call.
long long coarseTick() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return nanoseconds(t);
}

}  // namespace

// Compares against the real-time clock, since file times are kept in it. With a settle of 2000 ms,
// a file changed 1500 ms ago is not settled and one changed 2000 ms ago is. A time in the future
// gives a negative age and so is never settled.
bool FileStamp::settled(std::chrono::milliseconds settle) const {
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // The change time also moves when the modification time is set back by hand, so the later of
    // the two counts.
    const long long last = std::max(modifiedNs, changedNs);
    return now - last >= std::chrono::duration_cast<std::chrono::nanoseconds>(settle).count();
}

std::optional<FileStamp> stampOf(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return stampOf(info);
}

std::shared_ptr<const std::string> FileCache::answer(const std::filesystem::path& path, std::string_view contentType) {
    return lookUp(path, contentType).first;
}

std::shared_ptr<const std::string> FileCache::answer(const std::filesystem::path& folder, std::string_view name,
                                                     std::string_view contentType) {
    std::string asked = folder.string();
    asked += '/';
    asked += name;
    // Taken before the disk is looked at, so that an answer is never filed under a later tick than
    // the one its look began in.
    const long long tick = coarseTick();
    {
        std::scoped_lock lock(m_mutex);
        const auto it = m_seen.find(asked);
        if (it != m_seen.end() && it->second.tick == tick && it->second.contentType == contentType)
            return it->second.answer;
    }
    const std::optional<std::filesystem::path> path = templateFile(folder, name);
    if (!path) return nullptr;
    auto [whole, kept] = lookUp(*path, contentType);
    // An answer that was not kept is not remembered by tick either; the next fetch looks at the
    // file again.
    if (!kept) return whole;
    // Locked only now: lookUp takes this same non-recursive mutex, and holding it across that call
    // would deadlock.
    std::scoped_lock lock(m_mutex);
    if (m_seen.size() >= kMaxEntries) m_seen.clear();
    m_seen[asked] = Seen{tick, std::string(contentType), whole};
    return whole;
}

std::pair<std::shared_ptr<const std::string>, bool> FileCache::lookUp(const std::filesystem::path& path,
                                                                      std::string_view contentType) {
    // This look by path decides whether the kept answer still holds. The content type is compared
    // too but is not part of the key, so asking for one file under another type replaces its
    // entry.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<unsigned long long>(info.st_size) > kMaxFileBytes)
        return {nullptr, false};
    const std::string key = path.string();
    {
        std::scoped_lock lock(m_mutex);
        const auto it = m_entries.find(key);
        if (it != m_entries.end() && it->second.stamp == stampOf(info) && it->second.contentType == contentType)
            return {it->second.answer, true};
    }
    // Non-blocking, so that a FIFO put in the folder cannot hold the thread.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return {nullptr, false};
    // The path may lead to another file by the time it is opened, so type, size and stamp are
    // taken again from the descriptor actually read.
    struct stat opened {};
    std::optional<std::string> body;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        static_cast<unsigned long long>(opened.st_size) <= kMaxFileBytes)
        body = readWhole(fd, static_cast<std::size_t>(opened.st_size));
    ::close(fd);
    if (!body) return {nullptr, false};
    auto whole = std::make_shared<std::string>(MakeHeader(contentType, std::to_string(body->size())));
    *whole += *body;
    // The stamp dates from before the read, so a change made during it shows as a different stamp
    // at the next look.
    const FileStamp stamp = stampOf(opened);
    if (!stamp.settled(m_settle)) return {whole, false};
    std::scoped_lock lock(m_mutex);
    // The folder is flat and small; a folder that outgrows this starts the cache afresh.
    if (m_entries.size() >= kMaxEntries) m_entries.clear();
    // Clearing or replacing an entry does not disturb a thread still sending the old answer, which
    // its shared_ptr keeps alive.
    m_entries[key] = Entry{stamp, std::string(contentType), whole};
    return {whole, true};
}

std::size_t FileCache::entries() const {
    std::scoped_lock lock(m_mutex);
    return m_entries.size();
}

FileCache& fileCache() {
    static FileCache cache;
    return cache;
}

}  // namespace http
