// The desktop program's error-log lines (GBK); the system's reason follows.
#pragma once

#include "base/gbk.h"

namespace admin::log_texts {

inline const base::GbkText kLockFile{"单实例锁文件 "};
inline const base::GbkText kOpenFailed{" 打开失败："};
inline const base::GbkText kDoor{"单实例本地套接字 "};
inline const base::GbkText kListenFailed{" 监听失败："};
inline const base::GbkText kNoQtTranslations{"找不到 Qt 的中文翻译 qtbase_zh_CN，标准按钮将是英文："};

}  // namespace admin::log_texts
