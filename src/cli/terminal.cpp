/*
 * Obtains a secret either as one line of a stream or, at a real terminal, through two prompts with
 * echo switched off and back on around each read. Both ways end in a non-empty string or a
 * UsageError.
 */
#include "cli/terminal.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

#include "cli/verb_table.h"

namespace cli {
namespace {

std::string askHidden(const char* prompt, std::ostream& err) {
    err << prompt << std::flush;
    termios saved{};
    const bool canHide = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (canHide) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    if (!std::getline(std::cin, line)) line.clear();
    if (canHide) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return line;
}

}  // namespace

std::string readNewPassword(std::istream& in, std::ostream& err) {
    // isatty looks at the descriptor, not at the stream passed in, so the address comparison keeps
    // another stream from being prompted for.
    const bool terminal = &in == &std::cin && ::isatty(STDIN_FILENO) == 1;
    if (!terminal) {
        std::string line;
        if (!std::getline(in, line)) line.clear();
        // Input with CRLF line ends leaves the CR behind getline: "abc\r" becomes "abc", and a
        // lone "\r" counts as empty.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) throw UsageError("no password on standard input");
        return line;
    }
    const std::string first = askHidden("Password: ", err);
    if (first.empty()) throw UsageError("the password must not be empty");
    if (askHidden("Password again: ", err) != first) throw UsageError("the two passwords differ");
    return first;
}

}  // namespace cli
