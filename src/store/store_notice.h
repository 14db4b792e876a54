// What the database module and the settings have to tell the operator. The store only
// names it; whoever runs the program shows it, in the words of wordingOf.
#pragma once

#include <functional>
#include <string>

#include "base/message_kind.h"

namespace store {

enum class StoreNotice {
    MissingDatabase,   // the embedded database file is not in the program folder
    ConnectFailed,     // ConnectDb failed; the reason went to the error reporter
    NoRooms,           // the database holds no system room
    BadStatement,      // a caller's select failed
    NoTemplateFolder,  // first run could not create the template folder
    NoLocalIp,         // first run found no address of this machine
    SettingsSaved,     // first run stored its defaults
};

struct NoticeWording {
    base::MessageKind kind;
    std::string text;  // GBK
};

NoticeWording wordingOf(StoreNotice notice);

// May be called from any thread. An empty sink drops the notice (tools that only read).
using NoticeSink = std::function<void(StoreNotice)>;

inline void tell(const NoticeSink& sink, StoreNotice notice) {
    if (sink) sink(notice);
}

}  // namespace store
