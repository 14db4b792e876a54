// The error-log lines of the chat ports (GBK). The system's words for why follow.
#pragma once

#include "base/gbk.h"

namespace net::texts {

inline const base::GbkText kPort{"端口 "};
inline const base::GbkText kOutOfRange{" 超出范围"};
inline const base::GbkText kBind{"绑定 "};
inline const base::GbkText kBindFailed{" 失败："};
inline const base::GbkText kAcceptFailed{" 接受连接失败，稍后重试："};
inline const base::GbkText kAcceptsAgain{" 又能接受连接了，此前接受失败 "};
inline const base::GbkText kTimesBecause{" 次（"};
inline const base::GbkText kClose{"）"};
inline const base::GbkText kNotRegistered{"连接未能交给 I/O 线程，已关闭："};
inline const base::GbkText kHandlerFailed{" 处理新连接失败"};

}  // namespace net::texts
