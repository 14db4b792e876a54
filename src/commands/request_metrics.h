// Requests counted by command word. Only the table's own words become labels: a word
// a client makes up is counted as "unknown", so clients cannot grow the label set.
#pragma once

#include <string_view>

namespace commands {

// Registers every word of the command table; done once, at start-up.
void registerRequestWords();
void countRequest(std::string_view word);

}  // namespace commands
