/*
 * Each function returns a Lua script that works on the shared room table in Redis. Redis runs a
 * script as one unit, so no other client can act between its checks and its writes. A log-in waits
 * as pending until it is taken; the chatter then enters a room, may move or be renamed, and
 * finally leaves. Room, member, nickname and address keys must change together, because later
 * scripts trust them to agree. Edits to rooms and members are published inside the same run, so
 * subscribers get them in the order they took effect.
 */
#include "redis/room_scripts.h"

#include <string>

namespace redis {
namespace {

// Shared by every script: how a message is framed (each field as its length, ':', its
// bytes, so no byte of a name or a line can break it), and the table's list edits.
constexpr const char* kPrelude = R"lua(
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
)lua";

// The prelude comes first so that its locals are in scope for the body. It takes ARGV[1] as the
// key prefix, so a body's own arguments start at ARGV[2]. Framing counts bytes: enc({'left',
// 'ab'}) gives "4:left2:ab", and an empty field gives "0:". swapRemove does not keep order: taking
// b from a, b, c, d finds index 1, pops d and writes it there, leaving a, d, c.
std::string withPrelude(const char* body) { return std::string(kPrelude) + body; }

}  // namespace

// The SET with NX lets just the first caller fill the table; a later one gets false and returns 0
// until the mark is deleted by the reset. A room takes seven arguments, so names sit at ARGV[2],
// ARGV[9] and so on. The operators are unframed by length: for "3:bob2:al" the colon is at 2 and
// the length is 3, which gives bob and moves on to 6, where al follows. They are stored as "S:bob"
// and "S:al". The 'sys' mark of '1' keeps these rooms when they stand empty.
const Script& loadRoomsScript() {
    // ARGV: prefix, then per room: name, topic, owner, flags, max, created, standing ops (framed).
    static const Script script{"load_rooms", withPrelude(R"lua(
if redis.call('SET', P .. ':loaded', '1', 'NX') == false then return 0 end
local i = 2
while i <= #ARGV do
  local name = ARGV[i]
  local k = roomKey(name)
  redis.call('HSET', k, 'topic', ARGV[i + 1], 'owner', ARGV[i + 2], 'flags', ARGV[i + 3], 'sys', '1',
             'locked', '0', 'max', ARGV[i + 4], 'cdate', ARGV[i + 5])
  local ops, at = ARGV[i + 6], 1
  while at <= #ops do
    local colon = string.find(ops, ':', at, true)
    local len = tonumber(string.sub(ops, at, colon - 1))
    redis.call('RPUSH', k .. ':ops', 'S:' .. string.sub(ops, colon + 1, colon + len))
    at = colon + len + 1
  end
  redis.call('RPUSH', P .. ':rooms', name)
  i = i + 7
end
return 1
)lua")};
    // The static is built on the first call, safely even when threads race for it, and lives until
    // the program ends, so the reference can be kept. The functions below work the same way.
    return script;
}

// Member hashes are found only through the rooms' ':u' lists, so they are deleted before those
// lists are. Dropping ':loaded' lets the next load fill the table again. Pending log-ins are not
// touched and can still be taken afterwards.
const Script& resetScript() {
    static const Script script{"reset", withPrelude(R"lua(
for _, name in ipairs(redis.call('LRANGE', P .. ':rooms', 0, -1)) do
  local k = roomKey(name)
  for _, tag in ipairs(redis.call('LRANGE', k .. ':u', 0, -1)) do redis.call('DEL', P .. ':u:' .. tag) end
  redis.call('DEL', k, k .. ':u', k .. ':n', k .. ':ops', k .. ':ban')
end
redis.call('DEL', P .. ':rooms', P .. ':loaded', P .. ':nicks', P .. ':ip')
redis.call('PUBLISH', P .. ':ctl', enc({'reset'}))
return 1
)lua")};
    return script;
}

// The fence goes to the asking node's channel within the same run that reads the table. An edit
// published before the fence is therefore already in the returned rooms, and one published after
// it is not and has to be applied on top. A room comes back as its name, seven fields and a list
// of framed members; a tag without a member hash is skipped.
const Script& snapshotScript() {
    // ARGV: prefix, node, fence token. Walks the whole table: only at a node's start and resync.
    static const Script script{"snapshot", withPrelude(R"lua(
local rooms = {}
for _, name in ipairs(redis.call('LRANGE', P .. ':rooms', 0, -1)) do
  local k = roomKey(name)
  local r = redis.call('HMGET', k, 'topic', 'owner', 'flags', 'sys', 'locked', 'max', 'cdate')
  local members = {}
  for _, tag in ipairs(redis.call('LRANGE', k .. ':u', 0, -1)) do
    local m = memberOf(tag)
    if m then members[#members + 1] = enc(m) end
  end
  rooms[#rooms + 1] = {name, r[1], r[2], r[3], r[4], r[5], r[6], r[7], members}
end
publishNode(ARGV[2], {'fence', ARGV[3]})
return rooms
)lua")};
    return script;
}

// Expired log-ins are dropped before the tag is tested, so an expired tag can be drawn again. Then
// the oldest entries make way: with a cap of 2 per address and two pending, the older goes and the
// new one brings the count back to 2. A lifetime of 0 turns expiry off, and an empty address is
// not counted per address. The cap of all must be at least 1, since its loop needs an entry to
// drop. Time is the Redis server's, so the nodes' clocks need not agree: 5 s and 250000 µs make
// 5250 ms.
const Script& loginScript() {
    // ARGV: prefix, tag, user, verified, address, lifetime ms, cap per address, cap of all.
    // 0: the tag is pending or live already, draw another.
    static const Script script{"login", withPrelude(R"lua(
local tag, address = ARGV[2], ARGV[5]
local lifetime, perAddress, cap = tonumber(ARGV[6]), tonumber(ARGV[7]), tonumber(ARGV[8])
local pending, byTime = P .. ':pending', P .. ':pending:t'
local function addressKey(a) return P .. ':pending:a:' .. a end
local function drop(t)
  local a = redis.call('HGET', P .. ':pending:addr', t)
  if a and a ~= '' then redis.call('ZREM', addressKey(a), t) end
  redis.call('HDEL', pending, t)
  redis.call('HDEL', P .. ':pending:addr', t)
  redis.call('ZREM', byTime, t)
end
local now = redis.call('TIME')
local ms = tonumber(now[1]) * 1000 + math.floor(tonumber(now[2]) / 1000)
if lifetime > 0 then
  for _, t in ipairs(redis.call('ZRANGEBYSCORE', byTime, '-inf', ms - lifetime)) do drop(t) end
end
if redis.call('HEXISTS', pending, tag) == 1 or redis.call('EXISTS', P .. ':u:' .. tag) == 1 then return 0 end
if address ~= '' and perAddress > 0 then
  while redis.call('ZCARD', addressKey(address)) >= perAddress do
    drop(redis.call('ZRANGE', addressKey(address), 0, 0)[1])
  end
end
while redis.call('ZCARD', byTime) >= cap do drop(redis.call('ZRANGE', byTime, 0, 0)[1]) end
redis.call('HSET', pending, tag, enc({ARGV[3], ARGV[4]}))
redis.call('HSET', P .. ':pending:addr', tag, address)
redis.call('ZADD', byTime, ms, tag)
if address ~= '' then redis.call('ZADD', addressKey(address), ms, tag) end
return 1
)lua")};
    return script;
}

// A log-in can be taken once, because success deletes it from the hashes and the time and address
// sets together. A request from another address gets nil and leaves the entry in place, unless it
// has expired, in which case whoever asks removes it. An entry stored without an address can be
// taken from anywhere. The limit is inclusive, as in the log-in script: stored at 1000 with a
// lifetime of 30000, it is expired at 31000.
const Script& takeScript() {
    // ARGV: prefix, tag, address, lifetime ms. The log-in as framed by LOGIN, or nil.
    static const Script script{"take", withPrelude(R"lua(
local tag, address, lifetime = ARGV[2], ARGV[3], tonumber(ARGV[4])
local pending, byTime = P .. ':pending', P .. ':pending:t'
local login = redis.call('HGET', pending, tag)
if not login then return false end
local owner = redis.call('HGET', P .. ':pending:addr', tag) or ''
local now = redis.call('TIME')
local ms = tonumber(now[1]) * 1000 + math.floor(tonumber(now[2]) / 1000)
local expired = lifetime > 0 and ms - tonumber(redis.call('ZSCORE', byTime, tag)) >= lifetime
-- Someone else's copy of the tag leaves it to its owner.
if not expired and owner ~= '' and owner ~= address then return false end
redis.call('HDEL', pending, tag)
redis.call('HDEL', P .. ':pending:addr', tag)
redis.call('ZREM', byTime, tag)
if owner ~= '' then redis.call('ZREM', P .. ':pending:a:' .. owner, tag) end
if expired then return false end
return login
)lua")};
    return script;
}

// Address limits come first, then the name, then the room. One admitted plus one unadmitted stream
// makes 2 and is refused as 'SameAddress', unless the room's eighth flag is '1'. An empty nick
// means a guest name is needed: the name is registered but was not proved, or is too long. Guest
// pairs start at ARGV[22], and running out of them ends in 'Failed'. An unverified name gives way
// when its folded form is in use anywhere; a verified one is refused only if the room already
// holds that exact name.
const Script& enterScript() {
    // ARGV: prefix, node, room, tag, public id, address, requested name, name too long,
    // sex, registered, password accepted, system op, room op, this node's unadmitted
    // streams of the address, streams cap, create allowed, max rooms, max room users,
    // join time, own-room topic tail, folded name; then guest names and their folded
    // forms in pairs, as many as clashes may use.
    static const Script script{"enter", withPrelude(R"lua(
local node, room, tag, pid, ip = ARGV[2], ARGV[3], ARGV[4], ARGV[5], ARGV[6]
local nick, tooLong, sex = ARGV[7], ARGV[8] == '1', ARGV[9]
local registered, accepted, sysop, listedOp = ARGV[10] == '1', ARGV[11] == '1', ARGV[12] == '1', ARGV[13] == '1'
local unadmitted, streamCap = tonumber(ARGV[14]), tonumber(ARGV[15])
local allowCreate, maxRooms, maxUsers = ARGV[16] == '1', tonumber(ARGV[17]), ARGV[18]
local joinTime, topicTail, fold = ARGV[19], ARGV[20], ARGV[21]
local guest = 22
local function refused(why) return {'refused', why} end
local function addOp(name, opNick)
  local k = roomKey(name) .. ':ops'
  for _, e in ipairs(redis.call('LRANGE', k, 0, -1)) do if opName(e) == opNick then return end end
  redis.call('RPUSH', k, 'S:' .. opNick)
end

local rk = roomKey(room)
local existed = redis.call('EXISTS', rk) == 1
local moreIp = existed and string.sub(redis.call('HGET', rk, 'flags') or '', 8, 8) == '1'
local admitted = tonumber(redis.call('HGET', P .. ':ip', ip) or '0')
if not moreIp and admitted + unadmitted >= 2 then return refused('SameAddress') end
if streamCap > 0 and admitted >= streamCap then return refused('TooManyStreams') end

local verified, systemOp, roomOp = false, false, false
if registered and accepted then
  verified = true
  if sysop then
    systemOp, roomOp = true, true
    for _, r in ipairs(redis.call('LRANGE', P .. ':rooms', 0, -1)) do addOp(r, nick) end
  end
end
if registered and not verified then nick = '' end
if not verified and tooLong then nick = '' end
if existed and verified and not systemOp and listedOp then
  roomOp = true
  addOp(room, nick)
end
local function nextGuest()
  local name, folded = ARGV[guest], ARGV[guest + 1]
  guest = guest + 2
  return name, folded
end
if not verified and nick ~= '' then
  while nick and redis.call('HEXISTS', P .. ':nicks', fold) == 1 do nick, fold = nextGuest() end
end
if nick == '' then nick, fold = nextGuest() end
if not nick then return refused('Failed') end

local privileged = roomOp or systemOp
local isOp = privileged
if existed then
  if not privileged and redis.call('HGET', rk, 'locked') == '1' then return refused('RoomLocked') end
  if not privileged and redis.call('LPOS', rk .. ':ban', ip) then return refused('AddressBanned') end
  if redis.call('HEXISTS', rk .. ':n', nick) == 1 then return refused('NameInRoom') end
  if redis.call('LLEN', rk .. ':u') > tonumber(redis.call('HGET', rk, 'max')) then return refused('RoomFull') end
else
  if not allowCreate or redis.call('LLEN', P .. ':rooms') >= maxRooms then return refused('NoNewRooms') end
  local topic = cutShort(nick .. topicTail)
  redis.call('HSET', rk, 'topic', topic, 'owner', cutShort(nick), 'flags', '111111111', 'sys', '0',
             'locked', '0', 'max', maxUsers, 'cdate', joinTime)
  redis.call('RPUSH', rk .. ':ops', 'T:' .. nick)
  redis.call('RPUSH', P .. ':rooms', room)
  publishRoom(room, {'room+', room, topic, cutShort(nick), '111111111', '0', '0', maxUsers, joinTime})
  isOp = true
end

redis.call('RPUSH', rk .. ':u', tag)
redis.call('HSET', rk .. ':n', nick, tag)
redis.call('HSET', P .. ':u:' .. tag, 'pid', pid, 'nick', nick, 'sex', sex, 'ip', ip, 'op', flag(isOp),
           'ver', flag(verified), 'jt', joinTime, 'node', node, 'room', room, 'fold', fold)
redis.call('HINCRBY', P .. ':nicks', fold, 1)
redis.call('HINCRBY', P .. ':ip', ip, 1)
local r = redis.call('HMGET', rk, 'topic', 'owner', 'cdate')
local member = {tag, pid, nick, sex, ip, flag(isOp), flag(verified), joinTime, node, room, ''}
-- The newcomer's first lines before the room's "adduser": its node binds it first.
local bind = {'bind'}
for _, f in ipairs(member) do bind[#bind + 1] = f end
bind[#bind + 1] = flag(privileged)
bind[#bind + 1] = r[1]
bind[#bind + 1] = r[2]
bind[#bind + 1] = r[3]
publishNode(node, bind)
local add = {'add'}
for _, f in ipairs(member) do add[#add + 1] = f end
add[#add + 1] = flag(privileged)
publishRoom(room, add)
return {'admitted', nick, flag(verified), flag(privileged), flag(isOp)}
)lua")};
    // Someone who opens a room is its operator without being privileged, so the reply carries the
    // two flags separately. The new room's 'room+' goes out before 'bind' and 'add', so the room
    // is announced before its first member.
    return script;
}

// The member's hash is read first, since its nick, room, address and folded name lead to
// everything else to be undone. Naming a room guards against a late departure: if the chatter has
// moved on meanwhile, nothing happens. When the last member leaves a room whose 'sys' is not '1',
// all its keys go and 'room-' is published in place of 'left'. Nickname and address counts are
// deleted on reaching 0, because entering and renaming take the mere presence of a folded name to
// mean it is in use.
const Script& leaveScript() {
    // ARGV: prefix, room (empty: any), tag. Nothing when the chatter is not there, so a
    // second departure of the same tag changes nothing.
    static const Script script{"leave", withPrelude(R"lua(
local wanted, tag = ARGV[2], ARGV[3]
local uk = P .. ':u:' .. tag
local u = redis.call('HMGET', uk, 'nick', 'sex', 'room', 'ip', 'op', 'ver', 'jt', 'pid', 'fold')
if not u[1] then return false end
local nick, room = u[1], u[3]
if wanted ~= '' and wanted ~= room then return false end
-- Every room's first operator entry of the name goes; an empty locked room that lists
-- some other operator first is unlocked as the walk passes it.
for _, name in ipairs(redis.call('LRANGE', P .. ':rooms', 0, -1)) do
  local k = roomKey(name)
  for _, e in ipairs(redis.call('LRANGE', k .. ':ops', 0, -1)) do
    if opName(e) == nick then
      swapRemove(k .. ':ops', e)
      break
    end
    if redis.call('LLEN', k .. ':u') == 0 and redis.call('HGET', k, 'locked') == '1' then
      redis.call('HSET', k, 'locked', '0')
      publishRoom(name, {'unlocked', name})
    end
  end
end
local rk = roomKey(room)
local removed = redis.call('LLEN', rk .. ':u') == 1 and redis.call('HGET', rk, 'sys') ~= '1'
if removed then
  redis.call('DEL', rk, rk .. ':u', rk .. ':n', rk .. ':ops', rk .. ':ban')
  swapRemove(P .. ':rooms', room)
  publishRoom(room, {'room-', room})
else
  swapRemove(rk .. ':u', tag)
  redis.call('HDEL', rk .. ':n', nick)
  publishRoom(room, {'left', room, tag})
end
redis.call('DEL', uk)
if redis.call('HINCRBY', P .. ':nicks', u[9], -1) <= 0 then redis.call('HDEL', P .. ':nicks', u[9]) end
if redis.call('HINCRBY', P .. ':ip', u[4], -1) <= 0 then redis.call('HDEL', P .. ':ip', u[4]) end
return {nick, u[2], room, u[4], u[5], u[6], u[7], u[8], flag(removed)}
)lua")};
    return script;
}

// The folded name is tested before anything is written, so 'inuse' and 'absent' leave the table as
// it was. An operator takes the listing along: the first entry of the old name in each room is
// rewritten in place with its two-byte mark kept, so "T:bob" becomes "T:rob". Lua counts from 1
// and LSET from 0, hence i - 1. A verified system operator is listed in all rooms; another
// verified chatter gains operator rights if this room lists the new name. The count of the old
// folded name falls as that of the new one rises.
const Script& renameScript() {
    // ARGV: prefix, room, tag, new name, its folded form, verified, system op.
    static const Script script{"rename", withPrelude(R"lua(
local room, tag, name, fold = ARGV[2], ARGV[3], ARGV[4], ARGV[5]
local verified, sysop = ARGV[6] == '1', ARGV[7] == '1'
if redis.call('HEXISTS', P .. ':nicks', fold) == 1 then return {'inuse'} end
local uk = P .. ':u:' .. tag
local u = redis.call('HMGET', uk, 'nick', 'op', 'room', 'fold')
if not u[1] or (room ~= '' and u[3] ~= room) then return {'absent'} end
local old, wasOp = u[1], u[2] == '1'
room = u[3]
local isOp = wasOp
local rooms = redis.call('LRANGE', P .. ':rooms', 0, -1)
-- An operator list names a chatter only for one who proved the name.
if verified and sysop then
  for _, r in ipairs(rooms) do
    local k = roomKey(r) .. ':ops'
    local listed = false
    for _, e in ipairs(redis.call('LRANGE', k, 0, -1)) do if opName(e) == name then listed = true break end end
    if not listed then redis.call('RPUSH', k, 'S:' .. name) end
  end
  isOp = true
elseif verified and not isOp then
  for _, e in ipairs(redis.call('LRANGE', roomKey(room) .. ':ops', 0, -1)) do if opName(e) == name then isOp = true end end
end
if wasOp then
  for _, r in ipairs(rooms) do
    local k = roomKey(r) .. ':ops'
    local entries = redis.call('LRANGE', k, 0, -1)
    for i, e in ipairs(entries) do
      if opName(e) == old then
        redis.call('LSET', k, i - 1, string.sub(e, 1, 2) .. name)
        break
      end
    end
  end
end
redis.call('HSET', uk, 'nick', name, 'op', flag(isOp), 'ver', flag(verified), 'fold', fold)
if redis.call('HINCRBY', P .. ':nicks', u[4], -1) <= 0 then redis.call('HDEL', P .. ':nicks', u[4]) end
redis.call('HINCRBY', P .. ':nicks', fold, 1)
redis.call('HDEL', roomKey(room) .. ':n', old)
redis.call('HSET', roomKey(room) .. ':n', name, tag)
publishRoom(room, {'renamed', room, tag, name, flag(isOp), flag(verified)})
return {'renamed', room, flag(isOp), flag(verified)}
)lua")};
    return script;
}

// This decides, and for a ban records the address, but it takes nobody out of the room and
// publishes nothing. The first failing test gives the answer: target present, sender an operator
// in this same room, target not an operator, then the room's permission. With flags '111011111' a
// kick passes on digit 3 and a ban fails on digit 4. 'TargetGone' comes without the framed target,
// the other answers with it.
const Script& ejectScript() {
    // ARGV: prefix, room, sender's tag, target's name, "kick" or "ban". The target as it
    // was decided on, with its address.
    static const Script script{"eject", withPrelude(R"lua(
local room, senderTag, targetName, how = ARGV[2], ARGV[3], ARGV[4], ARGV[5]
local rk = roomKey(room)
local targetTag = redis.call('HGET', rk .. ':n', targetName)
if not targetTag then return {'TargetGone'} end
local target = memberOf(targetTag)
if not target then return {'TargetGone'} end
local function answer(status) return {status, enc(target)} end
local sender = redis.call('HMGET', P .. ':u:' .. senderTag, 'op', 'room')
if not sender[1] or sender[2] ~= room or sender[1] ~= '1' then return answer('SenderNotOp') end
if target[6] == '1' then return answer('TargetIsOp') end
if not allows(room, how == 'kick' and 3 or 4) then return answer('Forbidden') end
if how == 'ban' then redis.call('RPUSH', rk .. ':ban', target[5]) end
return answer('Done')
)lua")};
    return script;
}

// The order of the tests decides the answer: a non-operator hears 'AlreadyLocked' for a locked
// room and 'NotOp' otherwise, even if the room does not exist. An operator gets 'Forbidden' both
// for an unknown room and for one whose second flag is not '1'.
const Script& lockScript() {
    // ARGV: prefix, room, sender is op. The room locked already answers anybody.
    static const Script script{"lock", withPrelude(R"lua(
local room = ARGV[2]
local exists = redis.call('EXISTS', roomKey(room)) == 1
if exists and redis.call('HGET', roomKey(room), 'locked') == '1' then return 'AlreadyLocked' end
if ARGV[3] ~= '1' then return 'NotOp' end
if not exists or not allows(room, 2) then return 'Forbidden' end
redis.call('HSET', roomKey(room), 'locked', '1')
publishRoom(room, {'locked', room})
return 'Locked'
)lua")};
    return script;
}

// An unknown room has no 'locked' field, so it returns 0 just like an open one and needs no test
// of its own. A message goes out only when the lock really changes.
const Script& unlockScript() {
    static const Script script{"unlock", withPrelude(R"lua(
local room = ARGV[2]
if redis.call('HGET', roomKey(room), 'locked') ~= '1' then return 0 end
redis.call('HSET', roomKey(room), 'locked', '0')
publishRoom(room, {'unlocked', room})
return 1
)lua")};
    return script;
}

// The text is stored and published as given, so the caller must have cut it. An unknown room and a
// room whose first flag is off both return 0.
const Script& topicScript() {
    // ARGV: prefix, room, topic (cut already).
    static const Script script{"topic", withPrelude(R"lua(
local room = ARGV[2]
if redis.call('EXISTS', roomKey(room)) == 0 or not allows(room, 1) then return 0 end
redis.call('HSET', roomKey(room), 'topic', ARGV[3])
publishRoom(room, {'topic', room, ARGV[3]})
return 1
)lua")};
    return script;
}

// Addresses are appended without a look for duplicates, so one banned twice needs two single
// unbans. Nothing is published, because entering and moving read the list in Redis itself.
const Script& banScript() {
    // ARGV: prefix, room, address.
    static const Script script{"ban", withPrelude(R"lua(
local room = ARGV[2]
if redis.call('EXISTS', roomKey(room)) == 0 or not allows(room, 4) then return 0 end
redis.call('RPUSH', roomKey(room) .. ':ban', ARGV[3])
return 1
)lua")};
    return script;
}

// The search is for plain text, so a dot matches only a dot, and the first entry containing the
// text goes: '7' against 'x17', 'x7' takes off 'x17'. One call removes one entry, unless ARGV[4]
// is '1', which drops the whole list and returns an empty string to tell it from the nil of no
// match.
const Script& unbanScript() {
    // ARGV: prefix, room, text ("" with "all": every ban). The address taken off, or nil.
    static const Script script{"unban", withPrelude(R"lua(
local room, text, all = ARGV[2], ARGV[3], ARGV[4] == '1'
if redis.call('EXISTS', roomKey(room)) == 0 then return false end
local k = roomKey(room) .. ':ban'
if all then
  redis.call('DEL', k)
  return ''
end
for _, address in ipairs(redis.call('LRANGE', k, 0, -1)) do
  if string.find(address, text, 1, true) then
    swapRemove(k, address)
    return address
  end
end
return false
)lua")};
    return script;
}

// An entry is the id followed by '|': adding 7 to '12|' gives '12|7|', and removing it gives '12|'
// again. Removal steps through the list byte by byte, leaving out the matches, so the id needs no
// pattern escaping. The message carries the whole new list, not the difference, so applying it
// twice does no harm. 'Absent' and 'Unchanged' write and publish nothing.
const Script& filterScript() {
    // ARGV: prefix, room, tag, public id, "1" to add (else remove). The list's test is a
    // plain substring, as the one-process table's.
    static const Script script{"filter", withPrelude(R"lua(
local room, tag, id, add = ARGV[2], ARGV[3], ARGV[4], ARGV[5] == '1'
local uk = P .. ':u:' .. tag
local u = redis.call('HMGET', uk, 'room', 'filter')
if not u[1] or (room ~= '' and u[1] ~= room) then return 'Absent' end
local list = u[2] or ''
local listed = string.find(list, id, 1, true) ~= nil
if add then
  if listed then return 'Unchanged' end
  list = list .. id .. '|'
else
  if id == '' or not listed then return 'Unchanged' end
  local entry, kept, at = id .. '|', {}, 1
  while at <= #list do
    if string.sub(list, at, at + #entry - 1) == entry then
      at = at + #entry
    else
      kept[#kept + 1] = string.sub(list, at, at)
      at = at + 1
    end
  end
  list = table.concat(kept)
end
redis.call('HSET', uk, 'filter', list)
publishRoom(u[1], {'filter', u[1], tag, list})
return 'Changed'
)lua")};
    return script;
}

// All refusals come before the first write, so a refused chatter stays in the old room as before.
// A listed operator passes the lock, the ban and the limit; for others, a limit of 20 with 20
// present means 'RoomFull', which is tested before the lock. Opening a room also moves the address
// count over to the request's address. The filter list is emptied on the way. One 'moved' message
// on the target's channel names the old room too, and is published after 'room+' if the room is
// new. An emptied old room is left for the sweep.
const Script& moveScript() {
    // ARGV: prefix, room (empty: any), tag, target room, the request's address, create
    // allowed, max rooms, max room users, now, the opened room's topic tail.
    static const Script script{"move", withPrelude(R"lua(
local room, tag, target, requestIp = ARGV[2], ARGV[3], ARGV[4], ARGV[5]
local allowCreate, maxRooms, maxUsers, now, tail = ARGV[6] == '1', tonumber(ARGV[7]), ARGV[8], ARGV[9], ARGV[10]
local u = memberOf(tag)
if not u or (room ~= '' and u[10] ~= room) then return {'Absent'} end
local old, nick, verified, ip = u[10], u[3], u[7] == '1', u[5]
if old == target then return {'SameRoom'} end
local tk = roomKey(target)
local created, isOp = false, false
if redis.call('EXISTS', tk) == 0 then
  if not allowCreate then return {'CreateOff'} end
  if redis.call('LLEN', P .. ':rooms') >= maxRooms then return {'TooManyRooms'} end
  local topic, owner = cutShort(nick .. tail), cutShort(nick)
  redis.call('HSET', tk, 'topic', topic, 'owner', owner, 'flags', '111111111', 'sys', '0', 'locked', '0',
             'max', maxUsers, 'cdate', now)
  redis.call('RPUSH', tk .. ':ops', 'T:' .. nick)
  redis.call('RPUSH', P .. ':rooms', target)
  publishRoom(target, {'room+', target, topic, owner, '111111111', '0', '0', maxUsers, now})
  created, isOp = true, true
  if requestIp ~= ip then
    if redis.call('HINCRBY', P .. ':ip', ip, -1) <= 0 then redis.call('HDEL', P .. ':ip', ip) end
    redis.call('HINCRBY', P .. ':ip', requestIp, 1)
    ip = requestIp
  end
else
  local mayEnter = redis.call('HGET', tk, 'locked') ~= '1'
  for _, e in ipairs(redis.call('LRANGE', tk .. ':ops', 0, -1)) do
    -- A standing entry comes from the database: it names only a verified chatter.
    if opName(e) == nick and (string.sub(e, 1, 1) ~= 'S' or verified) then
      mayEnter, isOp = true, true
    end
  end
  if not isOp and redis.call('LLEN', tk .. ':u') >= tonumber(redis.call('HGET', tk, 'max')) then return {'RoomFull'} end
  if not mayEnter then return {'RoomLocked'} end
  if not isOp and redis.call('LPOS', tk .. ':ban', ip) then return {'AddressBanned'} end
end
redis.call('RPUSH', tk .. ':u', tag)
redis.call('HSET', tk .. ':n', nick, tag)
swapRemove(roomKey(old) .. ':u', tag)
redis.call('HDEL', roomKey(old) .. ':n', nick)
redis.call('HSET', P .. ':u:' .. tag, 'room', target, 'op', flag(isOp), 'filter', '', 'ip', ip)
local member = memberOf(tag)
local r = redis.call('HMGET', tk, 'topic', 'owner', 'cdate')
local moved = {'moved'}
for _, f in ipairs(member) do moved[#moved + 1] = f end
for _, f in ipairs({old, flag(isOp and not created), flag(created), r[1], r[2], r[3]}) do moved[#moved + 1] = f end
publishRoom(target, moved)
return {'Moved', flag(created), enc(member), old}
)lua")};
    return script;
}

// Takes away at most one empty room per call, so the caller repeats it until it returns 0. Rooms
// with 'sys' of '1' stay even when empty. The ':ops' and ':ban' lists go too, so a later room of
// the same name does not inherit them.
const Script& sweepScript() {
    static const Script script{"sweep", withPrelude(R"lua(
for _, name in ipairs(redis.call('LRANGE', P .. ':rooms', 0, -1)) do
  local k = roomKey(name)
  if redis.call('HGET', k, 'sys') ~= '1' and redis.call('LLEN', k .. ':u') == 0 then
    redis.call('DEL', k, k .. ':u', k .. ':n', k .. ':ops', k .. ':ban')
    swapRemove(P .. ':rooms', name)
    publishRoom(name, {'room-', name})
    return 1
  end
end
return 0
)lua")};
    return script;
}

// The line is published without being stored, so only current subscribers get it. It shares the
// room's channel with the edits, which keeps lines and arrivals in order. The room's name travels
// inside the message as its second field.
const Script& sayScript() {
    // ARGV: prefix, room, line.
    static const Script script{"say", withPrelude(R"lua(
if redis.call('EXISTS', roomKey(ARGV[2])) == 0 then return 0 end
publishRoom(ARGV[2], {'line', ARGV[2], ARGV[3]})
return 1
)lua")};
    return script;
}

}  // namespace redis
