// Every text the window and the dialogs show of their own.
#pragma once

#include <QString>

namespace admin::texts {

inline const QString kCaption = QStringLiteral("ORLU Server");
inline const QString kTrayTip = QStringLiteral("沃岑聊天服务器");
inline const QString kClockBeforeTick = QStringLiteral("现在时间");
inline const QString kBanner = QStringLiteral("拥有ORLU Server 就拥有了自己的服务器 演示: ");
inline const QString kDemoAddress = QStringLiteral("http://demo.velorin.example/");
inline const QString kExitQuestion = QStringLiteral("真的退出服务器程序吗？");
inline const QString kExitWithChatters = QStringLiteral("退出所有在线用户将掉线！\r\r将真的退出吗？");
inline const QString kAlreadyRunning = QStringLiteral("velorin 已经在运行！");

// Settings dialog.
inline const QString kNotANumber = QStringLiteral("填空必须为数字");
inline const QString kTooManyRooms = QStringLiteral("房间数目不能超过系统最大支持数目！\r\r此版本最大房间数目为");
inline const QString kTooManyRoomsEnd = QStringLiteral("！");
inline const QString kConfigSaved = QStringLiteral("成功保存系统配置信息！");
inline const QString kLinkFieldsRequired = QStringLiteral("数据库地址，名称，用户名称，密码，都是必须的！");
inline const QString kLinkSaved = QStringLiteral("保存数据库连接信息成功");
inline const QString kStoreFailed = QStringLiteral("写注册表失败，请检查用户权限");
inline const QString kGuestName = QStringLiteral("过客");
inline const QString kPortHint = QStringLiteral("[注意：侦听端口默认为80可选择其他端口以避免与当前服务器冲突]");

}  // namespace admin::texts
