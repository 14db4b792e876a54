// The window's side of the GBK boundary: the engine and the store speak GBK, Qt speaks QString.
#pragma once

#include <QString>

#include <string>
#include <string_view>

#include "base/gbk.h"

namespace admin {

inline QString fromGbk(std::string_view gbk) { return QString::fromStdString(base::gbkToUtf8(gbk)); }
inline std::string toGbk(const QString& text) { return base::utf8ToGbk(text.toStdString()); }

}  // namespace admin
