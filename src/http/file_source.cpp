/*
 * Hands out a regular file piece by piece from one descriptor that the object owns and closes.
 * open() fixes the size, and each next() lowers m_left until it reaches zero. Any failure also
 * sets m_left to zero, so a sender that watches left() stops either way.
 */
#include "http/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace http {

std::optional<FileSource> FileSource::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return FileSource(fd, static_cast<std::size_t>(info.st_size));
}

// The source gives up its descriptor and its remainder, so its destructor closes nothing and
// left() is zero there; its size() stays as it was.
FileSource::FileSource(FileSource&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(other.m_size), m_left(std::exchange(other.m_left, 0)) {}

FileSource& FileSource::operator=(FileSource&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_size = other.m_size;
        m_left = std::exchange(other.m_left, 0);
    }
    return *this;
}

FileSource::~FileSource() {
    if (m_fd >= 0) ::close(m_fd);
}

// A file of 150000 bytes taken 65536 at a time gives 65536, 65536 and 18928. With nothing left it
// appends nothing and still returns true, so the end shows in left(), not here.
bool FileSource::next(std::string& out, std::size_t max) {
    const std::size_t want = std::min(max, m_left);
    const std::size_t start = out.size();
    out.resize(start + want);
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(m_fd, out.data() + start + got, want - got);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes read before the error stay in `out`; only the unfilled tail is cut off.
            out.resize(start + got);
            m_left = 0;
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    out.resize(start + got);
    m_left -= got;
    if (got < want) {
        m_left = 0;
        return false;
    }
    return true;
}

}  // namespace http
