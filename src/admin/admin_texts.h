// Every text the window and the dialogs show of their own.
#pragma once

#include <QString>

namespace admin::texts {

// Being inline, each constant is one object shared by all the files that include this header.
// QStringLiteral lays the characters out at compile time, so filling these in at program start
// copies no text to the heap.
inline const QString kCaption = QStringLiteral("ORLU Server");
inline const QString kTrayTip = QStringLiteral("沃岑聊天服务器");
inline const QString kClockBeforeTick = QStringLiteral("现在时间");
inline const QString kBanner = QStringLiteral("拥有ORLU Server 就拥有了自己的服务器 演示: ");
inline const QString kDemoAddress = QStringLiteral("http://demo.velorin.example/");
inline const QString kExitQuestion = QStringLiteral("真的退出服务器程序吗？");
// The two \r characters set the warning about dropped users apart from the question below it; the
// longer texts further down use the same break.
inline const QString kExitWithChatters = QStringLiteral("退出所有在线用户将掉线！\r\r将真的退出吗？");
inline const QString kAlreadyRunning = QStringLiteral("velorin 已经在运行！");

// Settings dialog.
inline const QString kNotANumber = QStringLiteral("填空必须为数字");
// Stops just before a figure: the limit is appended, then kTooManyRoomsEnd closes the sentence.
inline const QString kTooManyRooms = QStringLiteral("房间数目不能超过系统最大支持数目！\r\r此版本最大房间数目为");
// Also closes kTooManyRoomUsers in the room dialog, so a change of wording here shows in both
// messages.
inline const QString kTooManyRoomsEnd = QStringLiteral("！");
inline const QString kConfigSaved = QStringLiteral("成功保存系统配置信息！");
inline const QString kLinkFieldsRequired = QStringLiteral("数据库地址，名称，用户名称，密码，都是必须的！");
inline const QString kLinkSaved = QStringLiteral("保存数据库连接信息成功");
inline const QString kStoreFailed = QStringLiteral("写注册表失败，请检查用户权限");
inline const QString kGuestName = QStringLiteral("过客");
inline const QString kPortHint = QStringLiteral("[注意：侦听端口默认为80可选择其他端口以避免与当前服务器冲突]");

// Room, user and operator dialogs.
inline const QString kPickRoomToChange = QStringLiteral("先选择要更改的频道！");
inline const QString kPickRoom = QStringLiteral("先选择频道！");
// One message for three boxes: the add tab shows it when the name, the operators or the topic is
// empty. The change tab names the missing box instead.
inline const QString kRoomFieldsRequired = QStringLiteral("频道名称和主题和管理员不能为空!");
// The limit and kTooManyRoomsEnd are appended, so with a limit of 250 the last line ends in
// "为250！".
inline const QString kTooManyRoomUsers =
    QStringLiteral("单位房间用户数量不能超过系统最大支持数目！\r\r此版本单位房间支持最大在线人数为");
inline const QString kAskDeleteRoom = QStringLiteral("确定删除这个频道?");
inline const QString kRoomExists = QStringLiteral("频道已经存在！");
inline const QString kNoSuchRoom = QStringLiteral("没有这个频道！");
inline const QString kUserExists = QStringLiteral("用户已经存在！");
inline const QString kNoSuchUser = QStringLiteral("没有这个用户");
inline const QString kUserFieldsRequired = QStringLiteral("用户名称和密码不能为空!");
inline const QString kUserNameRequired = QStringLiteral("用户名称不能为空!");
inline const QString kPasswordChanged = QStringLiteral("成功修改用户信息!");
inline const QString kPickUser = QStringLiteral("先选择用户！");
inline const QString kAskDeleteUser = QStringLiteral("确定删除这个用户的信息吗?");
inline const QString kFindWhat = QStringLiteral("请先填写要查找的人的名称！");
inline const QString kNotFound = QStringLiteral("没有发现这个用户!");
inline const QString kUserAdded = QStringLiteral("成功将用户加入数据库!");
inline const QString kOperatorAdded = QStringLiteral("成功将管理员加入数据库!");
// First half of a sentence that kWithdrawnEnd finishes, with room for a name between the two.
inline const QString kWithdrawn = QStringLiteral("成功取消");
inline const QString kWithdrawnEnd = QStringLiteral("管理员权限!");
// Our own: a name no chatter could use, and a change the database refused.
inline const QString kBadName = QStringLiteral("名称不能含有控制字符，也不能含有 < > & \" ' | 这些字符！");
// Our own: an operator list that names users nobody registered is stored, with a warning.
inline const QString kUnregisteredOperators =
    QStringLiteral("已保存。下列管理员不是注册用户，在有人注册这些名称之前，这些管理员身份对任何人都不起作用：");
// The two limits count differently: characters for a user, bytes for a room. A Chinese character
// takes two bytes in GBK, so 254 bytes hold 127 of them. Both figures are written into the text
// and must follow any change of the limits.
inline const QString kNameTooLong = QStringLiteral("名称太长：用户名称最多20个字符，房间名称最多254个字节！");
// Our own: which text of a room change is missing, and what a change did.
inline const QString kRoomNameRequired = QStringLiteral("频道名称不能为空!");
inline const QString kRoomOwnerRequired = QStringLiteral("创建人不能为空!");
inline const QString kRoomTopicRequired = QStringLiteral("频道主题不能为空!");
// Ends in a colon because the room's name is appended, as with kPermissionsChanged.
inline const QString kRoomChanged = QStringLiteral("已保存频道信息：");
inline const QString kPermissionsChanged = QStringLiteral("已保存频道权限：");
inline const QString kLogSwitchApplied = QStringLiteral("已应用：");
inline const QString kUserDeleted = QStringLiteral("已删除用户：");
inline const QString kAskPromote = QStringLiteral("用户已经存在！\r\r要将这个用户设为系统管理员吗？");
inline const QString kPromoted = QStringLiteral("成功将用户设为系统管理员!");
inline const QString kAlreadyOperator = QStringLiteral("这个用户已经是系统管理员！");
inline const QString kPortNotANumber = QStringLiteral("端口必须为1到65535之间的数字");
inline const QString kTrayMessage = QStringLiteral("服务器仍在运行。单击这里的图标可以重新打开窗口。");
// Promises that nothing was changed, so it suits only an operation that leaves the database as it
// was when it fails.
inline const QString kDatabaseFailed = QStringLiteral("数据库操作失败，没有做任何更改，原因见错误日志！");

}  // namespace admin::texts
