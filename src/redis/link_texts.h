// The error-log lines of the links to Redis (GBK). hiredis's words for why follow.
#pragma once

#include "base/gbk.h"

namespace redis::texts {

inline const base::GbkText kCommandLink{"Redis 命令连接 "};
inline const base::GbkText kFeed{"Redis 订阅连接 "};
inline const base::GbkText kLost{" 断开，稍后重连："};
inline const base::GbkText kUnreachable{" 连不上，稍后重连："};
inline const base::GbkText kBack{" 已恢复，此前重连 "};
inline const base::GbkText kTimes{" 次"};
inline const base::GbkText kRefused{" 拒绝订阅："};
inline const base::GbkText kHandlerFailed{" 的处理失败："};

}  // namespace redis::texts
