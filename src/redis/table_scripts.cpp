// The scripts of the table itself: its rooms, the log-in tags, entries, departures and lines.
#include "redis/room_scripts.h"

#include "redis/script_prelude.h"

namespace redis {

// The boot id is settled before the loaded mark is tested, so a node that seeds nothing still gets
// the site's id. SET with NX answers nil, which Lua sees as false, when the mark is there already.
// Rooms take seven arguments each from ARGV[3] on. The operators arrive framed: in "5:alice3:bob"
// the colon is at 2 and the length 5, so bytes 3 to 7 give S:alice and the next length starts at
// 8. The field sys = 1 is what makes LEAVE keep a seeded room when its last member goes.
const Script& loadRoomsScript() {
    // ARGV: prefix, a fresh boot id, then per room: name, topic, owner, flags, max, created,
    // standing ops (framed). The site's boot id: it changes only when Redis lost the table.
    static const Script script{"load_rooms", withPrelude(R"lua(
redis.call('SET', P .. ':boot', ARGV[2], 'NX')
local boot = redis.call('GET', P .. ':boot')
if redis.call('SET', P .. ':loaded', '1', 'NX') == false then return boot end
local i = 3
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
return boot
)lua")};
    // The function's static is built on the first call, once even when several threads arrive
    // together, and later calls hand out the same object.
    return script;
}

// The chatters' records are found through the rooms' member lists, so the records go before the
// list that names them, and the room names are read before that list is deleted. Removing the
// loaded mark lets the next LOAD_ROOMS seed again, while the boot id stays, so a reset does not
// look like a Redis that lost its table. The nodes' heartbeats and the set of nodes stay too; just
// their tag sets go. The notice on the control channel comes last, and since the script runs as
// one step, a node that reacts to it finds the table already empty.
const Script& resetScript() {
    static const Script script{"reset", withPrelude(R"lua(
for _, name in ipairs(redis.call('LRANGE', P .. ':rooms', 0, -1)) do
  local k = roomKey(name)
  for _, tag in ipairs(redis.call('LRANGE', k .. ':u', 0, -1)) do redis.call('DEL', P .. ':u:' .. tag) end
  redis.call('DEL', k, k .. ':u', k .. ':n', k .. ':ops', k .. ':ban')
end
redis.call('DEL', P .. ':rooms', P .. ':loaded', P .. ':nicks', P .. ':ip', P .. ':online')
for _, node in ipairs(redis.call('SMEMBERS', P .. ':nodes')) do
  redis.call('DEL', P .. ':node:' .. node .. ':tags', P .. ':reap:' .. node .. ':tags')
end
redis.call('PUBLISH', P .. ':ctl', enc({'reset'}))
return 1
)lua")};
    return script;
}

// Redis runs nothing else between the reads and the fence, so a change published before the fence
// is already in the answer, and one published after it is not. That tells the asking node which
// lines to skip and which to apply on top. Each room is an array of nine: the name, seven fields
// of its hash, and an array of members, each member one framed string of eleven fields. A listed
// tag that has no record is passed over. Rooms and members keep the order of their lists.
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

// The count of chatters online is tested first, so -1 leaves the pending tags as they were; a
// limit of 0 turns that test off. A pending tag stands in up to four keys: its log-in, its
// address, the time order of all, and the time order of its address. drop clears them together, or
// the counts would drift. Outdated tags go before the duplicate test, so their names can be drawn
// again. At a cap per address of 3 with three pending, the oldest goes and the new one makes three
// again. Scores are Redis's own clock in milliseconds, so the nodes' clocks do not matter.
const Script& loginScript() {
    // ARGV: prefix, tag, user, verified, address, lifetime ms, cap per address, cap of all,
    // most chatters online. 0: the tag is pending or live already, draw another; -1: the
    // site holds its most chatters.
    static const Script script{"login", withPrelude(R"lua(
local tag, address = ARGV[2], ARGV[5]
local lifetime, perAddress, cap = tonumber(ARGV[6]), tonumber(ARGV[7]), tonumber(ARGV[8])
local most = tonumber(ARGV[9])
local online = 0
for _, n in ipairs(redis.call('HVALS', P .. ':online')) do online = online + tonumber(n) end
if most > 0 and online >= most then return -1 end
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

// A successful take deletes the tag, so it admits one entry. The age is worked out before the
// address is compared: an outdated tag is deleted whoever presents it, and a fresh one presented
// from another address stays for its owner. A tag stored without an address can be taken from
// anywhere. With a lifetime of 60000 an age of exactly 60000 is too old, the same bound LOGIN uses
// when it sweeps; a lifetime of 0 means no limit. The false of the script reaches the caller as
// nil, which keeps it apart from -1.
const Script& takeScript() {
    // ARGV: prefix, tag, address, lifetime ms, node, incarnation. The log-in as framed by
    // LOGIN, or nil; -1 when the node is not the incarnation the site knows (the tag stays).
    static const Script script{"take", withPrelude(R"lua(
local tag, address, lifetime = ARGV[2], ARGV[3], tonumber(ARGV[4])
if not heldBy(ARGV[5], ARGV[6]) then return -1 end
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

// Unless the room's eighth flag is on, one admitted and one unadmitted stream of an address make 2
// and refuse the entry; a room yet to be opened has no flag to lift this. A registered name
// without its password, or an overlong one, is emptied and replaced by the next guest pair, from
// ARGV[23] and ARGV[24] on; running out of pairs is Failed. Opening a room makes the chatter its
// operator but not privileged, so the answer carries both flags. Its entry is marked T, which
// standsIn does not count. LEAVE undoes the three counters, using the folded name, address and
// node stored here.
const Script& enterScript() {
    // ARGV: prefix, node, room, tag, public id, address, requested name, name too long,
    // sex, registered, password accepted, system op, room op, this node's unadmitted
    // streams of the address, streams cap, create allowed, max rooms, max room users,
    // join time, own-room topic tail, folded name, the node's incarnation; then guest
    // names and their folded forms in pairs, as many as clashes may use.
    static const Script script{"enter", withPrelude(R"lua(
local node, room, tag, pid, ip = ARGV[2], ARGV[3], ARGV[4], ARGV[5], ARGV[6]
local nick, tooLong, sex = ARGV[7], ARGV[8] == '1', ARGV[9]
local registered, accepted, sysop, listedOp = ARGV[10] == '1', ARGV[11] == '1', ARGV[12] == '1', ARGV[13] == '1'
local unadmitted, streamCap = tonumber(ARGV[14]), tonumber(ARGV[15])
local allowCreate, maxRooms, maxUsers = ARGV[16] == '1', tonumber(ARGV[17]), ARGV[18]
local joinTime, topicTail, fold, incarnation = ARGV[19], ARGV[20], ARGV[21], ARGV[22]
local guest = 23
local function refused(why) return {'refused', why} end
-- A node the site gave up admits nobody under its old incarnation.
if not heldBy(node, incarnation) then return refused('Fenced') end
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
redis.call('SADD', P .. ':node:' .. node .. ':tags', tag)
redis.call('HINCRBY', P .. ':online', node, 1)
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
    return script;
}

// The record is read once, at the start, and what ENTER added is undone from it. A counter that
// falls to 0 loses its field, so the hashes hold just names, addresses and nodes in use. The walk
// over the operators runs while the chatter is still in the member list, so it cannot find the
// chatter's own room empty. For the same reason a length of 1 means the last member is leaving: a
// chatter-made room is then deleted and announced as room-, where a room that stays announces
// left. The ninth element of the answer tells which happened.
const Script& leaveScript() {
    // ARGV: prefix, room (empty: any), tag. Nothing when the chatter is not there, so a
    // second departure of the same tag changes nothing.
    static const Script script{"leave", withPrelude(R"lua(
local wanted, tag = ARGV[2], ARGV[3]
local uk = P .. ':u:' .. tag
local u = redis.call('HMGET', uk, 'nick', 'sex', 'room', 'ip', 'op', 'ver', 'jt', 'pid', 'fold', 'node')
if not u[1] then return false end
local nick, room = u[1], u[3]
if wanted ~= '' and wanted ~= room then return false end
-- Counted as its node's only while its node's incarnation holds it; a reaped one was
-- taken off the count with its node.
local owner = u[10] or ''
if redis.call('SREM', P .. ':node:' .. owner .. ':tags', tag) == 1 then
  if redis.call('HINCRBY', P .. ':online', owner, -1) <= 0 then redis.call('HDEL', P .. ':online', owner) end
end
redis.call('SREM', P .. ':reap:' .. owner .. ':tags', tag)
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

// Nothing in the table changes; the script exists so that the two checks and the PUBLISH are one
// step, and the line takes its place among the room's other messages. A line "hi" for the room
// hall goes out as "4:line4:hall2:hi". The answer 0 means the room is gone. 1 means the line was
// published, whether or not a node was listening, as the count PUBLISH returns is dropped.
const Script& sayScript() {
    // ARGV: prefix, room, line, node, incarnation. -1: a node the site gave up speaks for
    // chatters it no longer has.
    static const Script script{"say", withPrelude(R"lua(
if not heldBy(ARGV[4], ARGV[5]) then return -1 end
if redis.call('EXISTS', roomKey(ARGV[2])) == 0 then return 0 end
publishRoom(ARGV[2], {'line', ARGV[2], ARGV[3]})
return 1
)lua")};
    return script;
}

}  // namespace redis
