// The database module's own texts, GBK.
#pragma once

#include "base/gbk.h"

namespace store::db_texts {

inline const base::GbkText kFailedSuffix{"函数异常:"};

}  // namespace store::db_texts
