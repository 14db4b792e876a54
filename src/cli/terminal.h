// Reading a secret: from the terminal without echo, else as one line of the input.
#pragma once

#include <iosfwd>
#include <string>

namespace cli {

// A new password (UTF-8): asked twice when in is the standard input of a terminal, the
// prompts on err; else one line of in. Throws UsageError when it is missing, empty or the
// two differ.
std::string readNewPassword(std::istream& in, std::ostream& err);

}  // namespace cli
