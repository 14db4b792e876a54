// The scripts of a node's presence in its site: the heartbeat that holds its incarnation,
// and the claim by which one other node takes the chatters of a node that lapsed.
#pragma once

#include "redis/link.h"

namespace redis {

// A node's start under a fresh incarnation; the chatters of an earlier one are handed
// to the reaper's set. 1 when there are such chatters, "reboot" when Redis lost the table.
const Script& registerNodeScript();
// The renewal: "ok", "gone" when the site gave the incarnation up, "reboot".
const Script& heartbeatScript();
// One node's claim on a lapsed node (or on its own earlier incarnation): 1 when won.
const Script& claimNodeScript();
// Drops from the reaper's set the tags that are no chatter any more; how many are left.
const Script& reapedScript();
// The end of a claim: the lapsed node leaves the registry once nothing of it is left.
const Script& finishClaimScript();

}  // namespace redis
