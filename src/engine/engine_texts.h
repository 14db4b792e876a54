// The engine's own texts: message boxes, information lines and log lines.
#pragma once

#include "base/gbk.h"

namespace engine::texts {

using base::GbkText;

// Inline gives every source file that includes this header the same single object, so no .cpp has
// to define these texts.
inline const GbkText kDbInitFailed{"初始化数据库连接错误，请核查连接字符串的正确性!"};
inline const GbkText kNoSystemRooms{"目前没有系统频道，请先创立频道"};
inline const GbkText kPortTaken{"服务器所需端口被占用，请使用其他端口！"};
inline const GbkText kServerStarted{"启动服务器"};
inline const GbkText kServerStopped{"关闭服务器"};
inline const GbkText kStartFailed{"STARTCHATSERVER函数异常:"};
// A unit follows its number, as in 3小时, and carries no space or digits of its own.
inline const GbkText kHours{"小时"};
inline const GbkText kRoomsUnit{"个"};
inline const GbkText kPeopleUnit{"人"};

// Ends in a time label, so a time has to come next; kReduceFoundName then labels the name.
inline const GbkText kReduceFoundInfo{"ReduceArray找到一个断开的连接！时间："};
inline const GbkText kReduceFoundName{"名称为："};
inline const GbkText kReduceFoundLog{"ReduceArray找到一个断开的连接:　聊友名称"};
// The leading space keeps the handle apart from the text before it.
inline const GbkText kReduceHandle{" HANDLE："};
inline const GbkText kReduceFailed{"ReDuceArray函数最后异常:"};

inline const GbkText kBroadcastDeadStream{"BroadCasetMsg函数发现Connected=False的连接!"};
inline const GbkText kBroadcastSendFailed{"BroadCasetMsg函数在SendText时出现错误!"};
inline const GbkText kBroadcastFailedInfo{"BroadcastMsg异常事件：时间:"};
inline const GbkText kBroadcastFailed{"BroadcastMsg函数最后异常:"};

// The closing colon leaves the tag to be appended.
inline const GbkText kForceQuitUnknownTag{"ForceQuit函数出现一个没有知道到的USERTAG:"};
inline const GbkText kForceQuitFailed{"ForceQuit函数异常:"};
inline const GbkText kLeaveRoom{"离开"};
// The leading comma continues a sentence begun with kLeaveRoom, as in 离开 + room + ,退出聊天系统.
inline const GbkText kLeaveSystem{",退出聊天系统"};
inline const GbkText kAddopFailed{"Addop函数异常:"};
inline const GbkText kDeleteOpFailed{"DeleteOp函数异常:"};
inline const GbkText kDisconnectFailed{"SnDSocketDisConnected函数异常:"};
inline const GbkText kOpeningFailed{"SndSocketClientRead函数异常:"};
inline const GbkText kHousekeepingFailed{"SysTimerTimer函数异常:"};
inline const GbkText kPortsFailed{"服务器端口打开失败:"};
inline const GbkText kStopFailed{"StopServer函数异常:"};

}  // namespace engine::texts
