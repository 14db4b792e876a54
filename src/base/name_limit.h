// How long a chatter's name may be.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/gbk.h"

namespace base {

// The log-in and registration pages allow 20 characters; the server holds every name it
// takes to the same, or one crafted request could push a huge name in every user list.
constexpr std::size_t kMaxNickNameChars = 20;

inline bool isNickNameTooLong(std::string_view gbk) { return gbkCharCount(gbk) > kMaxNickNameChars; }

}  // namespace base
