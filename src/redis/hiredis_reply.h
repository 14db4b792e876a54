// hiredis's reply tree turned into our own Reply, so that nothing above this folder
// sees a hiredis type.
#pragma once

#include "redis/reply.h"

struct redisReply;

namespace redis {

Reply replyOf(const redisReply& reply);

}  // namespace redis
