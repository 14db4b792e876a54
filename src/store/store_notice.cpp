/*
 * Holds the operator's messages and pairs each StoreNotice with its text and the kind of box to
 * show it in.
 */
#include "store/store_notice.h"

#include "base/gbk.h"

namespace store {
namespace {

const base::GbkText kMissingDatabase{"致命错误，此目录下不存在orlu数据库，退出程序"};
const base::GbkText kConnectFailed{"连接数据库错误，请重新设置数据库连接"};
const base::GbkText kNoRooms{"请先添加频道再行操作！"};
const base::GbkText kBadStatement{"对USER表操作的SQL语句错误！"};
const base::GbkText kNoTemplateFolder{"不能创建模板文件夹HTML"};
const base::GbkText kNoLocalIp{"错误！不能获得本地IP地址！"};
const base::GbkText kSettingsSaved{"成功保存系统初始化信息！"};

}  // namespace

NoticeWording wordingOf(StoreNotice notice) {
    using base::MessageKind;
    // With no default label, a compiler that checks enum switches can warn when a new notice has
    // no wording.
    switch (notice) {
        case StoreNotice::MissingDatabase: return {MessageKind::Error, kMissingDatabase.str()};
        case StoreNotice::ConnectFailed: return {MessageKind::Error, kConnectFailed.str()};
        case StoreNotice::NoRooms: return {MessageKind::Error, kNoRooms.str()};
        case StoreNotice::BadStatement: return {MessageKind::Information, kBadStatement.str()};
        case StoreNotice::NoTemplateFolder: return {MessageKind::Warning, kNoTemplateFolder.str()};
        case StoreNotice::NoLocalIp: return {MessageKind::Error, kNoLocalIp.str()};
        case StoreNotice::SettingsSaved: return {MessageKind::Information, kSettingsSaved.str()};
    }
    // Reached only by a value that is none of the enumerators, such as a cast integer; it yields
    // an Error with empty text.
    return {MessageKind::Error, {}};
}

}  // namespace store
