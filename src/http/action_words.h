// The words of an `action` value: the command word, then its arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace http {

// Split at every single blank; an empty word then takes the place of the word after it
// (one pass), and the list ends at its first empty word, which stays as the last one.
// "/kick  bob" gives "/kick", "bob", ""; "/msg " gives "/msg", "".
std::vector<std::string> splitActionWords(std::string_view action);

}  // namespace http
