// The rest of an answer that a slow peer has not taken yet, written on the I/O threads
// so that no worker waits for it: queued bytes, then what is left of a file, then the
// close. It owns the socket from the moment it takes over.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/file_source.h"

namespace http {

class AsyncTail : public std::enable_shared_from_this<AsyncTail> {
public:
    // idleTimeout: a peer that takes nothing for this long loses the answer. cap: how
    // many queued bytes one answer may hold (files are read a chunk at a time).
    AsyncTail(asio::ip::tcp::socket socket, std::chrono::milliseconds idleTimeout, std::size_t cap);

    // From the answering thread; each false once the answer has failed or is over its cap.
    bool append(std::string_view bytes);
    bool appendFile(FileSource file);
    // Closes once everything queued is written.
    void finish();

private:
    void wake();  // with m_mutex held: starts the writing loop unless it runs
    void writeNext();
    void fail();
    void closeGracefully();

    asio::ip::tcp::socket m_socket;
    asio::strand<asio::any_io_executor> m_strand;
    asio::steady_timer m_deadline;
    std::chrono::milliseconds m_idleTimeout;
    std::size_t m_cap;

    std::mutex m_mutex;
    std::deque<std::string> m_queue;
    std::size_t m_queuedBytes = 0;
    std::optional<FileSource> m_file;
    bool m_writing = false;
    bool m_finishing = false;
    bool m_failed = false;
};

}  // namespace http
