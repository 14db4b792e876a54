// The first bytes of every admitted push stream, pinned here literally rather than taken
// from the server's own constants, so that a change to those shows up as a failure.
#pragma once

#include <string>

namespace testing_support {

// The stream header (eighteen blanks after the server's name) and the four head lines,
// in GBK.
std::string streamStartBytes();

}  // namespace testing_support
