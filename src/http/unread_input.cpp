#include "http/unread_input.h"

#include <sys/socket.h>

#include <cstddef>

namespace http {

void discardUnreadInput(int fd) {
    constexpr int kMostReads = 16;
    constexpr std::size_t kReadBytes = 4096;
    // MSG_TRUNC on TCP discards the bytes instead of copying them out.
    for (int i = 0; i < kMostReads && ::recv(fd, nullptr, kReadBytes, MSG_DONTWAIT | MSG_TRUNC) > 0; ++i) {
    }
}

}  // namespace http
