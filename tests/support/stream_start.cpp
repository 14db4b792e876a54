/*
 * Builds the expected opening of a push stream as one string, converted to GBK as a whole.
 */
#include "support/stream_start.h"

#include "base/gbk.h"

namespace testing_support {

// The header lines end in CR LF and an empty one closes them; the HTML lines after it end in a
// bare CR.
std::string streamStartBytes() {
    return base::utf8ToGbk("HTTP/1.0 200 OK\r\n"
                           "Server: ORLU Server BY 沃岑" + std::string(18, ' ') + "\r\n"
                           "Content-Type: Text/html\r\n"
                           "Expires:Fri, 18 Oct 1980 06:42:26 GMT\r\n"
                           "Pragma: no-cache\r\n"
                           "\r\n"
                           "<html><head>\r"
                           "<meta http-equiv=\"content-type\" content=\"text/html; charset=gb2312\">\r"
                           "<title>命令开始</title></head><body bgcolor=\"#eeeeee\">\r"
                           "<!--信息发送开始-->\r");
}

}  // namespace testing_support
