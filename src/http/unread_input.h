// Dropping what a peer sent and nobody will read, before its socket closes.
#pragma once

namespace http {

// Unread input would turn the close into a reset that can destroy the answer in flight.
// The kernel drops the bytes without copying them, so no buffer is needed: a buffer on
// the stack here sits below every frame of an answer and keeps pages of every pool
// thread's stack resident.
void discardUnreadInput(int fd);

}  // namespace http
