// Random texts over the letters b to y and the digits 1 to 8.
#pragma once

#include <string>

namespace engine {

// n + 1 characters from a cryptographically secure generator.
std::string RandomTag(int n);

}  // namespace engine
