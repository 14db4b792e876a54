// Answers of the front-door actions: registration, user list, log-in (GBK).
#pragma once

#include "base/gbk.h"
#include "http/stream_refusal_texts.h"

namespace commands::texts {

// /register; a name goes between head and tail, escaped for the script string.
inline const base::GbkText kRegisterEmpty{
    "<script language=javascript>alert(\"用户名称和密码不能为空！\");history.back(1);</script>"};
inline const base::GbkText kRegisterTakenHead{"<script language=javascript>alert(\"此用户名称:"};
inline const base::GbkText kRegisterTakenTail{"已经被注册，请选择其他的用户名称！\");history.back(1);</script>"};
inline const base::GbkText kRegisteredHead{"<script language=javascript>alert(\"成功注册用户："};
inline const base::GbkText kRegisteredTail{"！\");window.location.href=\"/\";</script>"};
// /register and /login past the address's budget of password checks.
inline const base::GbkText kTooManyPasswordChecks{
    "<script language=javascript>alert(\"登录尝试过于频繁，请稍后再试！\");history.back(1);</script>"};
inline const base::GbkText kRegisterNameTooLong{
    "<script language=javascript>alert(\"用户名称最多20个字符！\");history.back(1);</script>"};
inline const base::GbkText kRegisterFailed{"<script language=javascript>alert(\"注册失败\");history.back(1);</script>"};

// /userlist
inline const base::GbkText kUserListNoRoom{"<script language=javascript>alert(\"用户列表时房间名称不能为空！\");</script>"};
inline constexpr std::string_view kUserListHead = "<script language=javascript>top.praseaction('";
inline constexpr std::string_view kUserListTail = "');</script>";

// /login; the home page address goes between head and tail.
inline const base::GbkText kServerFullHead{
    "<script language=\"javascript\">alert(\"系统已经达到最大人数！\\n\\n请稍候登录！\");top.close();"
    "top.location.href=\""};
inline const base::GbkText kServerFullTail{"\";</script>"};
// /login past the address's budget of log-ins.
inline const base::GbkText kTooManyLogins{
    "<script language=javascript>alert(\"从你的地址登录的次数过多，请稍后再试！\");history.back(1);</script>"};
inline const base::GbkText& kBusyPage = http::texts::kBusy;
inline const base::GbkText kNoChatPage{"没有默认主页文件:index.htm"};
inline constexpr std::string_view kChatPage = "index.htm";
inline constexpr std::string_view kInitInfoMarker = "//[*initinfo]";

// A failure that escaped a command: the information box gets the line and the local
// date-time, the error log the line and the failure's message.
inline const base::GbkText kPraseActionFailedInfo{"PraseAction函数出现错误！时间："};
inline const base::GbkText kPraseActionLastError{"PraseAction函数最后异常:"};

}  // namespace commands::texts
