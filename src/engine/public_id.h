// What other chatters see of a chatter where the usertag would stand. The usertag is
// the chatter's key for every command, so it reaches nobody but its owner.
#pragma once

#include <string>
#include <string_view>

namespace engine {

// A keyed hash of the tag, in the tag's own alphabet and length: stable for the chatter's
// stay, and no tag can be worked out from it. The key is drawn once per process, so an
// id never matches as a usertag and means nothing after the process ends.
std::string publicIdOf(std::string_view tag);

}  // namespace engine
