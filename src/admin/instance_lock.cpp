#include "admin/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "admin/admin_log_texts.h"
#include "base/gbk.h"
#include "store/log.h"

namespace admin {
namespace {

std::filesystem::path besideFolder(const std::filesystem::path& settingsFolder, const char* suffix) {
    std::filesystem::path folder = settingsFolder.lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();  // a trailing separator
    return folder.parent_path() / (folder.filename().string() + suffix);
}

}  // namespace

std::filesystem::path instanceLockFile(const std::filesystem::path& settingsFolder) {
    return besideFolder(settingsFolder, ".lock");
}

std::filesystem::path instanceSocketFile(const std::filesystem::path& settingsFolder) {
    return besideFolder(settingsFolder, ".socket");
}

InstanceLock::InstanceLock(const std::filesystem::path& settingsFolder) {
    const std::filesystem::path file = instanceLockFile(settingsFolder);
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        store::logFailure(log_texts::kLockFile + base::utf8ToGbk(file.string()) + log_texts::kOpenFailed, std::strerror(errno));
        return;
    }
    // flock belongs to the open file, so a second lock in the same process is refused too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

InstanceLock::~InstanceLock() {
    if (m_fd >= 0) ::close(m_fd);
}

}  // namespace admin
