// The digest Redis files a script under, so that EVALSHA needs no round trip first.
#pragma once

#include <string>
#include <string_view>

namespace redis {

// SHA-1 of the source, 40 lower-case hex digits, as SCRIPT LOAD answers.
std::string scriptDigest(std::string_view source);

}  // namespace redis
