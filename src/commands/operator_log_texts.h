// The operator log's lines of the moderation commands (GBK), each between the pieces
// the command fills in: names and addresses.
#pragma once

#include "base/gbk.h"

namespace commands::oplog {

inline const base::GbkText kKicked{"]将"};           // sender[address]将 target 踢出房间 room
inline const base::GbkText kKickedFrom{"踢出房间"};
inline const base::GbkText kBanned{"]封锁"};          // sender[address]封锁 target 的地址： address
inline const base::GbkText kBannedAddress{"的地址："};
inline const base::GbkText kUnbanned{"]解锁地址："};  // sender[address]解锁地址： text given
inline const base::GbkText kOpGranted{"]升级临时管理员："};  // sender[address]升级临时管理员： target[address]
inline const base::GbkText kOpWithdrawn{"]降级临时管理员"};  // sender[address]降级临时管理员 target[address]

}  // namespace commands::oplog
