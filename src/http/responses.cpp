/*
 * Builds answer headers and sends the error page and files. Both senders end by closing the
 * connection, whatever the writes returned, so a caller must not write after them. The error page
 * states no Content-Length, so that close marks its end for the browser. A file goes out from the
 * cache when that has an answer, and is otherwise opened and read in chunks.
 */
#include "http/responses.h"

#include <algorithm>
#include <string>

#include "base/gbk.h"
#include "http/file_cache.h"
#include "http/file_source.h"

namespace http {
namespace {

// It states neither length nor type: the body runs until the connection closes, and the past
// Expires date makes it stale at once.
constexpr std::string_view kShortHeader = "HTTP/1.1 200 OK\r\nExpires:Fri, 18 Oct 1980 06:42:26 GMT\r\n\r\n";

const base::GbkText kErrorPageTexts{
    "\r\n<HTML><HEAD><TITLE>错误!-Velorin</TITLE>\r"
    "<style type=text/css><!--body,tr,td,input{font-size:10.5pt;text-decoration:none}--></style>\r"
    "</HEAD><BODY bgcolor=#eeeeff style=\"font-size:10.5pt\"><TABLE border=0 height=50% width=100%><TBODY><TR align=middle><TD>\r"
    "<TABLE bgColor=#e0e0e0 border=1 borderColorDark=#ffffff borderColorLight=#000000 cellSpacing=0><TBODY>\r"
    "<TR><TD><TABLE bgcolor=3A6EA5 border=0 cellPadding=2 cellSpacing=0 width=350><TBODY><TR><TD width=342><FONT color=#ffffff face=arial>\r"
    "错误：ORLU Server</FONT></TD><TD width=18><TABLE bgColor=#e0e0e0 border=1 borderColorDark=#ffffff borderColorLight=#666666 cellPadding=0 cellSpacing=0 width=18>\r"
    "<TBODY><TR><TD width=16><B><A href=# onclick=window.close() title=关闭><FONT color=#000000>×</FONT></A></B></TD></TR></TBODY></TABLE>\r"
    "</TD></TR></TBODY></TABLE><TABLE border=0 cellPadding=4 width=350><TBODY><TR><TD align=middle vAlign=top width=59>\r"
    "<FONT color=#ff0000 face=Wingdings SIZE=32pt>J</FONT></TD><TD width=269><P>\r"};

const base::GbkText kErrorPageEnd{
    "</P></TD></TR><TR><TD align=middle colSpan=2 vAlign=top><INPUT type=button value=关闭窗口 name=button1 onclick=window.close();>"
    "</TD></TR></TBODY></TABLE></TD></TR></TBODY></TABLE></TD></TR></TBODY></TABLE></BODY></HTML>"};

// Built once at start-up from kErrorPageTexts, which must stay above it: objects like these are
// initialised in their order of definition within a source file.
const std::string kErrorPageHead = MakeHeader("text/html", "") + kErrorPageTexts.str();


}  // namespace

std::string MakeHeader(std::string_view contentType, std::string_view contentLength) {
    std::string header;
    header.reserve(192);
    header += "HTTP/1.1 200 OK\r\nServer: Velorin Davozur By marrowtide\r\nContent-Type: ";
    header += contentType.empty() ? std::string_view("text/html") : contentType;
    header += "\r\nAccept-Ranges: bytes\r\nExpires:Fri, 18 Oct 1980 06:42:26 GMT\r\n";
    // No other site may frame a page (the push and command frames are our own origin),
    // and a browser takes every answer as the type it says it is.
    header += "Content-Security-Policy: frame-ancestors 'self'\r\nX-Content-Type-Options: nosniff\r\n";
    if (!contentLength.empty()) {
        header += "Content-Length:";
        header += contentLength;
        header += "\r\n";
    }
    // This blank line ends the header block, so a new header has to be added above it.
    header += "\r\n";
    return header;
}

std::string_view ShortHeader() { return kShortHeader; }

void SendErrorPage(Connection& connection, std::string_view message) {
    // The message is tried only if the page head got through.
    if (connection.write(kErrorPageHead)) {
        std::string rest;
        rest.reserve(message.size() + kErrorPageEnd.str().size());
        rest += message;
        rest += kErrorPageEnd.str();
        connection.write(rest);
    }
    connection.close();
}

void SendFile(Connection& connection, const std::filesystem::path& path, std::string_view contentType) {
    // The cached answer is written as it stands, so it must already hold the header.
    if (const auto whole = fileCache().answer(path, contentType)) {
        connection.write(*whole);
        connection.close();
        return;
    }
    std::optional<FileSource> file = FileSource::open(path);
    if (!file) {
        connection.close();
        return;
    }
    // The header goes out with the first chunk: a small file leaves in one segment.
    std::string out = MakeHeader(contentType, std::to_string(file->size()));
    // The write stands first in the condition below, so the header and whatever was read go out
    // even when whole is false. writeFile then runs only for a remainder, and takes the file over.
    const bool whole = file->next(out, kFileChunkBytes);
    if (connection.write(out) && whole && file->left() > 0) connection.writeFile(std::move(*file));
    connection.close();
}

}  // namespace http
