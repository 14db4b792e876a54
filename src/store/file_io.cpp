/*
 * Reads files up to a size limit and writes them so that the target's name shows either its old
 * state or the complete new content. Both ways of writing begin with writeTemporary, which fills
 * and syncs a file in the target's own folder, because neither rename nor link can cross file
 * systems. replaceFile then renames it over the target, while createFileOnce links it to a name
 * that must still be free. The folder is synced last, to make the new name durable too.
 */
#include "store/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace store {
namespace {

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // close can be the first call to report a failed write, so the result matters here. m_fd is
    // cleared beforehand, or the destructor would close the same number again, perhaps by then
    // another file's.
    bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered; the next round goes on from done.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A synced temporary file in the folder of target; empty path on failure.
std::filesystem::path writeTemporary(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    // Value files never start with a dot, so a temporary cannot meet one.
    std::string pattern = (target.parent_path() / ".tmp-XXXXXX").string();
    // mkostemp writes the chosen name into pattern, so temp can be copied from it only afterwards.
    Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (fd.get() < 0) return {};
    const std::filesystem::path temp = pattern;
    // The content must be on disk before the name moves; otherwise a crash could leave the
    // target's name on an incomplete file.
    if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.close()) {
        ::unlink(temp.c_str());
        return {};
    }
    return temp;
}

void syncFolder(const std::filesystem::path& folder) {
    // The parent path of a bare file name is empty and means the current folder. Failure is
    // ignored, as the file is already in place.
    Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

}  // namespace

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& file, std::size_t maxSize) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Checked before reserve, so that a huge file costs no memory.
    if (static_cast<std::uintmax_t>(st.st_size) > maxSize) return std::nullopt;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        // The file may have grown since fstat.
        if (bytes.size() + static_cast<std::size_t>(n) > maxSize) return std::nullopt;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

bool replaceFile(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    const auto temp = writeTemporary(target, bytes);
    if (temp.empty()) return false;
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    syncFolder(target.parent_path());
    return true;
}

CreateOnce createFileOnce(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
    const auto temp = writeTemporary(target, bytes);
    if (temp.empty()) return CreateOnce::Failed;
    // link() refuses an existing name, which rename() would replace.
    const int rc = ::link(temp.c_str(), target.c_str());
    // Saved at once, because unlink may overwrite errno.
    const int error = errno;
    ::unlink(temp.c_str());
    if (rc != 0) return error == EEXIST ? CreateOnce::AlreadyThere : CreateOnce::Failed;
    syncFolder(target.parent_path());
    return CreateOnce::Created;
}

}  // namespace store
