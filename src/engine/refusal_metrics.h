// Refused entries counted by reason, under names a scrape can show.
#pragma once

#include <string_view>

#include "engine/room_store.h"

namespace engine {

std::string_view refusalName(EntryRefusal refusal);
// Registers every reason, so that a scrape shows each one from the start, at zero.
void registerRefusalNames();
void countRefusal(EntryRefusal refusal);

}  // namespace engine
