// What an event stream's opening is refused with: one event, "<reason>|<text>", which the
// page shows on its log-in form. The texts say what the push stream's alerts say.
#pragma once

#include <string>

#include "engine/room_store.h"

namespace http {

// GBK; empty for Failed, which closes without a word.
std::string eventRefusalText(engine::EntryRefusal refusal);

}  // namespace http
