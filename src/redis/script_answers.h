// What the room store's files share about the scripts' answers and arguments.
#pragma once

#include <cstdio>
#include <string>

#include "base/date_time.h"
#include "redis/reply.h"

namespace redis {

inline std::string flagText(bool on) { return on ? "1" : "0"; }

// A time as the scripts keep it: every digit a double holds.
inline std::string timeText(base::DateTime at) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", at);
    return buffer;
}

// The text of an answer's element; empty past its end.
inline const std::string& textOf(const Reply& reply, std::size_t index) {
    static const std::string none;
    return index < reply.elements.size() ? reply.elements[index].text : none;
}

}  // namespace redis
