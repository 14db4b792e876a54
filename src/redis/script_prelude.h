// What every script of the room table begins with.
#pragma once

#include <string>

namespace redis {

// Shared by every script: how a message is framed (each field as its length, ':', its
// bytes, so no byte of a name or a line can break it), and the table's list edits.
inline constexpr const char* kPrelude = R"lua(
local P = ARGV[1]
local function enc(fields)
  local out = {}
  for i = 1, #fields do
    local s = tostring(fields[i])
    out[#out + 1] = #s .. ':' .. s
  end
  return table.concat(out)
end
local function flag(b) if b then return '1' end return '0' end
-- The last element takes the place of the one removed, as the one-process table does.
local function swapRemove(key, value)
  local at = redis.call('LPOS', key, value)
  if not at then return false end
  local last = redis.call('RPOP', key)
  if last ~= value then redis.call('LSET', key, at, last) end
  return true
end
-- At most 254 bytes, never half a GBK character.
local function cutShort(s)
  local stop, at = 0, 1
  while at <= #s do
    local lead, trail = string.byte(s, at), string.byte(s, at + 1)
    local width = 1
    if lead >= 0x81 and lead <= 0xFE and trail and trail >= 0x40 and trail <= 0xFE and trail ~= 0x7F then width = 2 end
    if at + width - 1 > 254 then break end
    stop = at + width - 1
    at = at + width
  end
  return string.sub(s, 1, stop)
end
local function opName(entry) return string.sub(entry, 3) end
local function roomKey(name) return P .. ':room:' .. name end
-- Whether the node's heartbeat holds that incarnation: the site has not given it up.
local function heldBy(node, incarnation) return redis.call('GET', P .. ':node:' .. node) == incarnation end
-- The permissions in the database's column order: topic, lock, kick, ban, op other,
-- guest say, public say, more addresses, change name.
local function allows(name, at) return string.sub(redis.call('HGET', roomKey(name), 'flags') or '', at, at) == '1' end
local function publishRoom(name, fields) redis.call('PUBLISH', P .. ':r:' .. name, enc(fields)) end
local function publishNode(node, fields) redis.call('PUBLISH', P .. ':n:' .. node, enc(fields)) end
-- tag, public id, nick, sex, address, op, verified, join time, node, room, filter list
local function memberOf(tag)
  local u = redis.call('HMGET', P .. ':u:' .. tag, 'pid', 'nick', 'sex', 'ip', 'op', 'ver', 'jt', 'node', 'room', 'filter')
  if not u[1] then return nil end
  return {tag, u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10] or ''}
end
-- nick, verified, room, op of the tag's chatter when it is in that room
local function memberIn(room, tag)
  local u = redis.call('HMGET', P .. ':u:' .. tag, 'nick', 'ver', 'room', 'op')
  if not u[1] or u[3] ~= room then return nil end
  return u
end
-- A standing entry comes from the database, and so counts only for a verified chatter.
local function standsIn(rk, u)
  if not u or u[2] ~= '1' then return false end
  for _, e in ipairs(redis.call('LRANGE', rk .. ':ops', 0, -1)) do
    if string.sub(e, 1, 1) == 'S' and opName(e) == u[1] then return true end
  end
  return false
end
)lua";

// Joins the two texts into one Lua chunk, because a Lua local is visible just within its own
// chunk: a body can call enc or roomKey only when it follows them in the same source. P takes
// ARGV[1], so a body's own arguments start at ARGV[2]. The digest covers the joined text, so an
// edit to the prelude gives every script built here a new one. As framed, enc({'left', 'hall',
// '7'}) is "4:left4:hall1:7". swapRemove does not keep order: taking a from [a, b, c] leaves [c,
// b]. cutShort drops a two-byte character whole when its second byte would be byte 255.
inline std::string withPrelude(const char* body) { return std::string(kPrelude) + body; }

}  // namespace redis
