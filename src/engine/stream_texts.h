// The push stream's fixed bytes.
#pragma once

#include "base/gbk.h"

namespace engine::texts {

using base::GbkText;

// Eighteen blanks follow the server name; no length: the response ends with the connection.
inline const GbkText kStreamHeader{
    "HTTP/1.0 200 OK\r\nServer: ORLU Server BY 沃岑                  \r\nContent-Type: Text/html\r\n"
    "Expires:Fri, 18 Oct 1980 06:42:26 GMT\r\nPragma: no-cache\r\n\r\n"};
inline const GbkText kStreamHead{
    "<html><head>\r"
    "<meta http-equiv=\"content-type\" content=\"text/html; charset=gb2312\">\r"
    "<title>命令开始</title></head><body bgcolor=\"#eeeeee\">\r"
    "<!--信息发送开始-->\r"};

inline const GbkText kLogonLine{"进入房间："};
inline const GbkText kOwnRoomTopic{"的自建房间"};
inline const GbkText kUserRoomTopic{"的温馨小屋"};

}  // namespace engine::texts
