// The error-log lines of a push stream that closed on the server's side (GBK). The
// information box hears none of them: a reader that falls behind or vanishes is routine,
// and one box line per dropped browser would bury the lines that need the operator.
#pragma once

#include <cerrno>
#include <string>
#include <system_error>

#include "base/gbk.h"

namespace net::texts {

inline const base::GbkText kPushStream{"推送连接 "};
inline const base::GbkText kClosedBecause{" 已关闭："};
inline const base::GbkText kQueuedBefore{"（未发送 "};
inline const base::GbkText kQueuedAfter{" 字节）"};
inline const base::GbkText kSlowReader{"读取太慢，跟不上发送"};
inline const base::GbkText kWriteFailed{"写入失败："};
inline const base::GbkText kWaitFailed{"等待写入失败："};

// The usual ways a browser goes, in the program's language; the system's words otherwise.
inline std::string whyWriteFailed(const std::error_code& ec) {
    static const base::GbkText kReset{"对方重置了连接"};
    static const base::GbkText kPeerClosed{"对方已关闭连接"};
    static const base::GbkText kTimedOut{"连接超时"};
    if (ec == std::errc::connection_reset) return kReset;
    if (ec == std::errc::broken_pipe) return kPeerClosed;
    if (ec == std::errc::timed_out) return kTimedOut;
    return ec.message();
}

}  // namespace net::texts
