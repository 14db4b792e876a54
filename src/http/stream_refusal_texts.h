// What a push stream's opening is refused with, written on the stream's connection.
#pragma once

#include "base/gbk.h"

namespace http::texts {

using base::GbkText;

// The unknown-tag answer is this, the home page address, then kLoginFirstEnd.
inline const GbkText kLoginFirst{
    "请先登录再进入！<script language=\"javascript\">alert(\"请先登录再进入！\");top.close();top.location.href=\""};
inline const GbkText kLoginFirstEnd{"\";</script>"};
// The site's shared table cannot be reached, or this node has lost its place in it.
inline const GbkText kBusy{"服务器忙，请稍后再试！"};
inline const GbkText kAlreadyOnline{
    "<script language=\"javascript\">alert(\"你已经在线！\\n\\n系统禁止重复登录！\");top.close();"
    "top.location.href=\"about:blank\";</script>"};
inline const GbkText kSameAddress{"<script language=\"javascript\">top.close();top.location.href=\"about:blank\";</script>"};
inline const GbkText kRoomLocked{
    "<script language=\"javascript\">alert(\"此房间已经被管理员锁定，\\n\\n请选择其他房间进入！\");top.close();"
    "top.location.href=\"about:blank\";</script>"};
inline const GbkText kAddressBanned{
    "<script language=\"javascript\">alert(\"你的IP地址被封锁！\\n  不能登录！\");top.close();"
    "top.location.href=\"about:blank\";</script>"};
inline const GbkText kNameInRoom{
    "<script language=\"javascript\">alert(\"你已经在线！\\n\\n请不要重复登录！\");top.close();"
    "top.location.href=\"about:blank\";history.back(1);</script>"};
inline const GbkText kRoomFull{
    "<script language=\"javascript\">alert(\"此房间人数已经满，\\n\\n请选择其他房间进入\");"
    "top.location.href=\"about:blank\";</script>"};
inline const GbkText kNoNewRooms{
    "<script language=\"javascript\">alert(\"此系统不准建立新房间！\\n\\n或者房间已经达到最大数目！\\n\\n"
    "请选择其他房间进入！\");history.back(1);</script>"};
// A password given while the address has spent its budget of checks.
inline const GbkText kTooManyAttempts{
    "<script language=\"javascript\">alert(\"登录尝试过于频繁，请稍后再试！\");top.close();"
    "top.location.href=\"about:blank\";</script>"};

// The address has its cap of chat windows open already, whatever the room allows.
inline const GbkText kTooManyStreams{
    "<script language=\"javascript\">alert(\"从你的地址打开的聊天窗口已经太多！\\n\\n请先关闭一些窗口再进入！\");"
    "top.close();top.location.href=\"about:blank\";</script>"};

}  // namespace http::texts
