// The name the room table had before it stood behind RoomStore; tests still use it.
#pragma once

#include "engine/in_memory_room_store.h"

namespace engine {

using ChatState = InMemoryRoomStore;

}  // namespace engine
