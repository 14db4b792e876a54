/*
 * Copies a hiredis reply tree, recursively, into a Reply that owns its texts, so the result can
 * outlive the hiredis reply.
 */
#include "redis/hiredis_reply.h"

#include <hiredis/hiredis.h>

namespace redis {

Reply replyOf(const redisReply& reply) {
    Reply out;
    switch (reply.type) {
        case REDIS_REPLY_INTEGER:
            out.kind = Reply::Kind::Integer;
            out.integer = reply.integer;
            break;
        // Bulk strings are binary: the length, never a terminating zero.
        case REDIS_REPLY_STRING:
            out.kind = Reply::Kind::Text;
            out.text.assign(reply.str, reply.len);
            break;
        case REDIS_REPLY_STATUS:
            out.kind = Reply::Kind::Status;
            out.text.assign(reply.str, reply.len);
            break;
        case REDIS_REPLY_ERROR:
            out.kind = Reply::Kind::Error;
            out.text.assign(reply.str, reply.len);
            break;
        case REDIS_REPLY_ARRAY:
            // An empty array stays an Array without elements, distinct from Nil, and elements keep
            // Redis's order.
            out.kind = Reply::Kind::Array;
            out.elements.reserve(reply.elements);
            for (std::size_t i = 0; i < reply.elements; ++i) out.elements.push_back(replyOf(*reply.element[i]));
            break;
        // Nil itself lands here, and so does each type not listed above, such as RESP3's maps and
        // doubles.
        default:
            out.kind = Reply::Kind::Nil;
            break;
    }
    return out;
}

}  // namespace redis
