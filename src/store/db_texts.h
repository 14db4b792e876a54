// The database module's own texts, GBK.
#pragma once

#include "base/gbk.h"

namespace store::db_texts {

inline const base::GbkText kMissingDatabase{"致命错误，此目录下不存在orlu数据库，退出程序"};
inline const base::GbkText kConnectFailed{"连接数据库错误，请重新设置数据库连接"};
inline const base::GbkText kNoChannels{"请先添加频道再行操作！"};
inline const base::GbkText kBadUserStatement{"对USER表操作的SQL语句错误！"};
inline const base::GbkText kFailedSuffix{"函数异常:"};

}  // namespace store::db_texts
