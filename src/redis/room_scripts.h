// The scripts of the shared room table: one per operation, each checking and changing
// every key it touches in one step and publishing its lines from inside, so that every
// node sees a room's lines in the one order Redis ran them. Every script takes the site's
// key prefix as its first argument; its keys are made inside (one Redis, no cluster).
#pragma once

#include "redis/link.h"

namespace redis {

// Seeds the table with the rooms of the database unless a node has done so: a node that
// joins a running site keeps what the site holds.
const Script& loadRoomsScript();
// Empties the table of every node (a site's restart); the pending tags survive.
const Script& resetScript();
// Every room with its members and lists, and a fence on the asking node's channel.
const Script& snapshotScript();
const Script& loginScript();
const Script& takeScript();
const Script& enterScript();
const Script& leaveScript();
const Script& renameScript();
// /kick and /ban: the decision and the ban in one step; the departure is LEAVE's.
const Script& ejectScript();
// /lock, /unlock, /topic, /ban by address, /unban: the room's permission and the change.
const Script& lockScript();
const Script& unlockScript();
const Script& topicScript();
const Script& banScript();
const Script& unbanScript();
const Script& filterScript();
// /op and /unop: whether the sender stands among the room's operators, and the change.
const Script& opScript();
const Script& unopScript();
// /join: out of one room into another, opening a chatter-made room when none has the name.
const Script& moveScript();
// The first empty chatter-made room goes; 0 when none.
const Script& sweepScript();
// A line for every member of a room, on every node.
const Script& sayScript();

}  // namespace redis
