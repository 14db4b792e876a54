// A regular file sent in chunks: its descriptor and how much of it is left to send.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace http {

// What one read of a file sent takes, and so what one connection holds of it at once.
constexpr std::size_t kFileChunkBytes = 64 * 1024;

class FileSource {
public:
    // Regular files only; opened without blocking, so a FIFO in the folder cannot hold
    // the thread. The size is fixed at opening: no more than that is ever sent.
    static std::optional<FileSource> open(const std::filesystem::path& path);

    FileSource(FileSource&& other) noexcept;
    FileSource& operator=(FileSource&& other) noexcept;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource();

    std::size_t size() const { return m_size; }
    std::size_t left() const { return m_left; }
    // Appends the next chunk of at most `max` bytes; false on a read error, or when the
    // file ended before its size (then nothing more should be sent).
    bool next(std::string& out, std::size_t max);

private:
    FileSource(int fd, std::size_t size) : m_fd(fd), m_size(size), m_left(size) {}
    int m_fd = -1;
    std::size_t m_size = 0;
    std::size_t m_left = 0;
};

}  // namespace http
