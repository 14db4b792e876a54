// Answers that chat commands write on the request connection as the error page (GBK).
#pragma once

#include "base/gbk.h"

namespace commands::page {

// /msg
inline const base::GbkText kSenderGone{"<script language=javascript>alert(\"你已经掉线，请刷新页面！\");</script>"};
inline const base::GbkText kAddresseeGone{
    "<script language=javascript>top.alert(\"【提示】您说话的对象已经不在聊天室！！\");</script>"};

// The moderation, room and personal commands whose sender has no live stream.
inline const base::GbkText kSenderGoneLogInAgain{
    "<script language=javascript>alert(\"你已经掉线，请重新登录！\");</script>"};
// /channellist: around the list, which is escaped for the single-quoted string.
inline const base::GbkText kListChannelHead{"<script language=\"javascript\">parent.listchannel('"};
inline const base::GbkText kListChannelTail{"');</script>"};

// /ver, /stat, /copyright: this notice twice.
inline const base::GbkText kUnfinished{"沃岑警告：此功能系统还未完成"};

}  // namespace commands::page
