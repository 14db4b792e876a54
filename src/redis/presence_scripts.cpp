#include "redis/presence_scripts.h"

#include "redis/script_prelude.h"

namespace redis {

namespace {

// Keys of one node: its heartbeat, its chatters' tags, and those of it awaiting the reaper.
constexpr const char* kNodeKeys = R"lua(
local function nodeKey(node) return P .. ':node:' .. node end
local function tagsKey(node) return P .. ':node:' .. node .. ':tags' end
local function reapKey(node) return P .. ':reap:' .. node end
local function reapTagsKey(node) return P .. ':reap:' .. node .. ':tags' end
local function handOver(node)
  if redis.call('EXISTS', tagsKey(node)) == 1 then
    redis.call('SUNIONSTORE', reapTagsKey(node), reapTagsKey(node), tagsKey(node))
    redis.call('DEL', tagsKey(node))
  end
  redis.call('HDEL', P .. ':online', node)
end
)lua";

std::string presenceScript(const char* body) { return withPrelude((std::string(kNodeKeys) + body).c_str()); }

}  // namespace

const Script& registerNodeScript() {
    // ARGV: prefix, node, incarnation, lifetime ms, boot id.
    static const Script script{"register_node", presenceScript(R"lua(
local node = ARGV[2]
if redis.call('GET', P .. ':boot') ~= ARGV[5] then return 'reboot' end
handOver(node)
redis.call('SET', nodeKey(node), ARGV[3], 'PX', ARGV[4])
redis.call('SADD', P .. ':nodes', node)
return redis.call('EXISTS', reapTagsKey(node))
)lua")};
    return script;
}

const Script& heartbeatScript() {
    // ARGV: prefix, node, incarnation, lifetime ms, boot id.
    static const Script script{"heartbeat", presenceScript(R"lua(
if redis.call('GET', P .. ':boot') ~= ARGV[5] then return 'reboot' end
if redis.call('GET', nodeKey(ARGV[2])) ~= ARGV[3] then return 'gone' end
redis.call('PEXPIRE', nodeKey(ARGV[2]), ARGV[4])
return 'ok'
)lua")};
    return script;
}

const Script& claimNodeScript() {
    // ARGV: prefix, lapsed node, claiming node, lease ms, own ('1': the claimer's own
    // earlier incarnation, whose heartbeat is the claimer's now).
    static const Script script{"claim_node", presenceScript(R"lua(
local node = ARGV[2]
if ARGV[5] ~= '1' and redis.call('EXISTS', nodeKey(node)) == 1 then return 0 end
if not redis.call('SET', reapKey(node), ARGV[3], 'NX', 'PX', ARGV[4]) then
  if redis.call('GET', reapKey(node)) ~= ARGV[3] then return 0 end
  redis.call('PEXPIRE', reapKey(node), ARGV[4])
end
if ARGV[5] ~= '1' then handOver(node) end
return 1
)lua")};
    return script;
}

const Script& reapedScript() {
    // ARGV: prefix, lapsed node, then the tags just sent through the departure.
    static const Script script{"reaped", presenceScript(R"lua(
local k = reapTagsKey(ARGV[2])
for i = 3, #ARGV do
  if redis.call('EXISTS', P .. ':u:' .. ARGV[i]) == 0 then redis.call('SREM', k, ARGV[i]) end
end
return redis.call('SCARD', k)
)lua")};
    return script;
}

const Script& finishClaimScript() {
    // ARGV: prefix, lapsed node, claiming node.
    static const Script script{"finish_claim", presenceScript(R"lua(
local node = ARGV[2]
if redis.call('SCARD', reapTagsKey(node)) > 0 then return 0 end
if redis.call('GET', reapKey(node)) == ARGV[3] then redis.call('DEL', reapKey(node)) end
if redis.call('EXISTS', nodeKey(node)) == 0 and redis.call('EXISTS', tagsKey(node)) == 0 then
  redis.call('SREM', P .. ':nodes', node)
end
return 1
)lua")};
    return script;
}

}  // namespace redis
