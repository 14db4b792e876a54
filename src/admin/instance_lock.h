// One desktop program per settings folder: an advisory lock on a file beside the folder,
// held for the life of the process and released by the system when it ends. Beside, not
// in it: the folder's existence is what tells first run, and a lock must not fake it.
#pragma once

#include <filesystem>

namespace admin {

class InstanceLock {
public:
    // Makes the parent folders when missing, never the settings folder itself. held() is
    // false when another process (or another lock of this one) holds the file, or it
    // cannot be opened.
    explicit InstanceLock(const std::filesystem::path& settingsFolder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// "<folder>.lock" and "<folder>.socket" beside the settings folder.
std::filesystem::path instanceLockFile(const std::filesystem::path& settingsFolder);
std::filesystem::path instanceSocketFile(const std::filesystem::path& settingsFolder);

}  // namespace admin
