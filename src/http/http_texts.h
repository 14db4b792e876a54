// Notices of the listen port that the request, file and template code send (GBK).
#pragma once

#include "base/gbk.h"

namespace http::texts {

inline const base::GbkText kUnsupportedMethod{
    "无效的请求！<ul type=square><li><font style=font-size:9pt color=#555555>不支持的请求方法</font></li></ul>"};
inline const base::GbkText kHeaderTooLarge{
    "无效的请求！<ul type=square><li><font style=font-size:9pt color=#555555>请求头过长</font></li></ul>"};
inline const base::GbkText kBodyTooLarge{
    "无效的请求！<ul type=square><li><font style=font-size:9pt color=#555555>请求内容过长</font></li></ul>"};
inline const base::GbkText kBadContentLength{
    "无效的请求！<ul type=square><li><font style=font-size:9pt color=#555555>请求长度无效</font></li></ul>"};

inline const base::GbkText kNoFileName{"无效的文件请求!<br><font size=2>无文件名称</font>"};
inline const base::GbkText kNoFileExtension{"无效的文件请求!<br><font size=2>无文件扩展名称</font>"};
inline const base::GbkText kMissingFile{"沃岑提示：不存在的请求文件:"};

inline const base::GbkText kUnknownCommand{"不能够识别的命令！"};

// Error-log line of a failure that escaped a connection's handling; the message follows.
inline const base::GbkText kConnectionLastError{"线程函数最后以外："};

// The health check's own failure, before the port answers 503.
inline const base::GbkText kHealthCheckFailed{"健康检查失败："};
// The figures could not be read (a shared table that does not answer).
inline const base::GbkText kFiguresFailed{"统计数字读取失败："};

}  // namespace http::texts
