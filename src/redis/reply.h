// What Redis answered to one call, as RESP2 gives it, and why a call got no answer.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace redis {

struct Reply {
    enum class Kind { Nil, Integer, Text, Status, Error, Array };
    Kind kind = Kind::Nil;
    long long integer = 0;
    std::string text;             // Text, Status and Error
    std::vector<Reply> elements;  // Array
};

enum class CallFailure {
    Unreachable,  // no connection now: connecting, or lost and waiting to reconnect
    TimedOut,     // no answer within the deadline
    Overloaded,   // the cap of calls in flight was reached: refused at once, never queued
};

struct CallResult {
    std::optional<CallFailure> failure;  // set when Redis gave no reply
    Reply reply;                         // may itself be an Error reply
    bool ok() const { return !failure && reply.kind != Reply::Kind::Error; }
};

}  // namespace redis
