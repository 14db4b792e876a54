// The store's own error-log lines (GBK), one line each; the system's reason follows
// where it has no better words.
#pragma once

#include "base/gbk.h"

namespace store::log_texts {

inline const base::GbkText kLogFile{"日志文件 "};
inline const base::GbkText kOpenFailed{" 打开失败："};
inline const base::GbkText kWriteFailed{" 写入失败："};
inline const base::GbkText kCloseFailed{" 关闭失败："};
inline const base::GbkText kLineLost{" 丢失了一行日志"};

inline const base::GbkText kInitConfigFailed{"首次运行的设置未能全部保存："};
inline const base::GbkText kReadConfigFailed{"读取设置失败："};
inline const base::GbkText kWriteConfigFailed{"保存设置失败："};
inline const base::GbkText kReadSetting{"读取设置项 "};
inline const base::GbkText kWriteSetting{"保存设置项 "};
inline const base::GbkText kSettingFailed{" 失败："};

inline const base::GbkText kDatabaseFile{"数据库文件 "};
inline const base::GbkText kOpenToAllChmodFailed{" 对所有用户开放，更改权限失败："};
inline const base::GbkText kWasOpenToAll{" 原先对所有用户开放，权限已改为 "};

// Reasons of a failed database operation: UTF-8, like the database's own messages
// they stand among, and converted with them.
inline constexpr const char* kUnknownFailure = "未知错误";
inline constexpr const char* kNoDatabaseFile = "数据库文件不存在";
inline constexpr const char* kLinkNotUnderstood = "保存的数据库连接串无法识别";
inline constexpr const char* kNotConnected = "数据库未连接";

}  // namespace store::log_texts
