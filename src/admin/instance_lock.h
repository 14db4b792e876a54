// One desktop program per user: an advisory lock on a file of the settings folder,
// held for the life of the process and released by the system when it ends.
#pragma once

#include <filesystem>

namespace admin {

class InstanceLock {
public:
    // Makes the folder (mode 0700) when missing. held() is false when another
    // process (or another lock of this one) holds the file, or it cannot be opened.
    explicit InstanceLock(const std::filesystem::path& folder);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

inline constexpr const char* kInstanceLockFile = "velorin.lock";

}  // namespace admin
