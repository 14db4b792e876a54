#include "admin/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "store/log.h"

namespace admin {

InstanceLock::InstanceLock(const std::filesystem::path& folder) {
    ::mkdir(folder.c_str(), 0700);
    const std::filesystem::path file = folder / kInstanceLockFile;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        store::logFailure("InstanceLock open " + file.string(), std::strerror(errno));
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
