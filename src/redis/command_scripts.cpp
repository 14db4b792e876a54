// The scripts of the commands that change a room or a chatter.
#include "redis/room_scripts.h"

#include "redis/script_prelude.h"

namespace redis {

// Both refusals come before the first write, since Redis does not undo what a script has already
// written. P:nicks counts chatters by folded name across all rooms. The old fold loses one and its
// field is deleted at zero, or HEXISTS would go on finding it in use. In each room's list an
// operator's old entry is rewritten in place: LSET counts from 0 and ipairs from 1, hence i - 1.
// The two-character mark is kept, so 'T:ann' renamed to bob becomes 'T:bob'. An empty room
// argument accepts the chatter in whatever room it is.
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
    // The static is built on the first call and lives until the program ends, so callers may keep
    // the reference.
    return script;
}

// Decides and, for a ban, stores the address, but neither removes the target nor publishes
// anything: the caller acts on the status. The order of tests settles which answer wins, so a
// sender without op gets 'SenderNotOp' even when the target is an operator. 'TargetGone' stands
// alone, while the other answers carry the encoded target. A kick needs room permission 3 and a
// ban 4, the same one banScript asks for.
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

// The order of tests matters: a missing room answers 'NotOp' to a chatter without op and
// 'Forbidden' to an operator. The event goes out only when the flag really changes, so a repeated
// lock publishes nothing.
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

// A missing room has no 'locked' field and answers 0 like an open one. Returning there also keeps
// HSET from creating a hash for a room that does not exist.
const Script& unlockScript() {
    // ARGV: prefix, room. Returns 1 only if the room was locked until now.
    static const Script script{"unlock", withPrelude(R"lua(
local room = ARGV[2]
if redis.call('HGET', roomKey(room), 'locked') ~= '1' then return 0 end
redis.call('HSET', roomKey(room), 'locked', '0')
publishRoom(room, {'unlocked', room})
return 1
)lua")};
    return script;
}

// A missing room and a forbidden change both answer 0. The EXISTS test must precede HSET, which
// would otherwise create a room hash with a topic and nothing else. The same topic set again is
// written and published again.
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

// Appends to the list that moveScript searches with LPOS, which compares whole entries, so the
// address must be stored in exactly the form the chatters' addresses have. Nothing is published.
// An address already listed is appended once more.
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

// The filter is one string in which each id is followed by '|'. Removal walks it and drops every
// whole entry: from 'ab|cd|ab|', taking off 'ab' skips three characters at 1, keeps 'cd|', skips
// three more at 7 and leaves 'cd|'. An empty id changes nothing either way, because a plain search
// for it always succeeds when adding and removal tests for it. The event carries the whole new
// list, not the difference.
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

// All refusals come before the first write, so a refused chatter stays wholly in the old room. An
// existing target answers full, then locked, then banned, and a listed operator passes all three:
// with max 20 and 20 inside, only an operator gets in. Opening a room makes the chatter its
// operator and moves its count in P:ip to the request's address if that differs. The member is
// read again after HSET so that the event and the answer carry the new room, op and address. An
// old room left empty stays until sweepScript takes it.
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

// Removes at most one empty room per call, so a caller that wants them all gone repeats it until
// it answers 0. Rooms with 'sys' set to '1' are kept even when empty.
const Script& sweepScript() {
    // The room's hash and its four lists and maps are deleted together: a leftover ':ops' or
    // ':ban' would apply to a later room of the same name.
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

// The sender must pass standsIn; the op flag is not what is asked here. The new entry is marked
// 'T:', and a name already listed under either mark is not added twice. Granting to someone who is
// already an operator still answers 'Granted' and publishes again.
const Script& opScript() {
    // ARGV: prefix, room, sender's tag, target's tag.
    static const Script script{"op", withPrelude(R"lua(
local room, senderTag, targetTag = ARGV[2], ARGV[3], ARGV[4]
local rk = roomKey(room)
local function member(tag) return memberIn(room, tag) end
local function stands(u) return standsIn(rk, u) end
if redis.call('EXISTS', rk) == 0 or not stands(member(senderTag)) then return 'SenderNotStanding' end
if not allows(room, 5) then return 'Forbidden' end
local t = member(targetTag)
if not t then return 'TargetGone' end
redis.call('HSET', P .. ':u:' .. targetTag, 'op', '1')
local listed = false
for _, e in ipairs(redis.call('LRANGE', rk .. ':ops', 0, -1)) do if opName(e) == t[1] then listed = true end end
if not listed then redis.call('RPUSH', rk .. ':ops', 'T:' .. t[1]) end
publishRoom(room, {'op', room, targetTag, '1'})
return 'Granted'
)lua")};
    return script;
}

// Takes off one entry and clears the op flag with it, so the list and the chatter's record change
// in the same step. For an unverified ann, a list of 'S:ann' and 'T:ann' loses only 'T:ann'. A
// target without a usable entry gets 'TargetNotOp', and its flag is left as it was.
const Script& unopScript() {
    // ARGV: prefix, room, sender's tag, target's tag. A standing target refuses whoever
    // asks, then the sender must stand, then the target must be listed.
    static const Script script{"unop", withPrelude(R"lua(
local room, senderTag, targetTag = ARGV[2], ARGV[3], ARGV[4]
local rk = roomKey(room)
local function member(tag) return memberIn(room, tag) end
local function stands(u) return standsIn(rk, u) end
local t = member(targetTag)
if not t then return 'TargetGone' end
if redis.call('EXISTS', rk) == 0 then return 'SenderNotStanding' end
if stands(t) then return 'TargetStanding' end
if not stands(member(senderTag)) then return 'SenderNotStanding' end
for _, e in ipairs(redis.call('LRANGE', rk .. ':ops', 0, -1)) do
  -- A standing entry of a guest's name is not the guest's: it protects nothing.
  if opName(e) == t[1] and not (string.sub(e, 1, 1) == 'S' and t[4] ~= '1') then
    swapRemove(rk .. ':ops', e)
    redis.call('HSET', P .. ':u:' .. targetTag, 'op', '0')
    publishRoom(room, {'op', room, targetTag, '0'})
    return 'Withdrawn'
  end
end
return 'TargetNotOp'
)lua")};
    return script;
}

}  // namespace redis
