// Framing a push message as the script line a chat page runs.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// "<script language=\"javascript\">top.praseaction('" + E(m) + "')</script>\r".
// E escapes backslash, quote, CR and LF, and writes every "<" as \x3C, walking whole
// GBK characters so that a trail byte equal to '\\' or '\'' stays as it is. A lead byte
// without a trail byte is written as '?'.
std::string MakePushLine(std::string_view message);
// The same line appended to `line`: several lines of one write in one block.
void AppendPushLine(std::string& line, std::string_view message);
// A stream's first bytes: `head` as it is, then one line for each message, in one block
// sized once (the user list of a large room is tens of kilobytes).
std::string FirstPushLines(std::string_view head, std::initializer_list<std::string_view> messages);

// The text a page's praseaction receives for a push line (inverse of E); for tests and tools.
std::string decodePushLine(std::string_view line);

// The messages of every push line in the bytes, in order; whatever is not a push line
// (a stream's opening header and page head) is skipped.
std::vector<std::string> decodePushLines(std::string_view bytes);

}  // namespace engine
