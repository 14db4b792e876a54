// How the server's processes ask malloc to behave; called first thing in main.
#pragma once

#include <malloc.h>

namespace app {

inline void tuneAllocator() {
    // Dozens of threads would each get an arena of their own, and every arena keeps
    // what a burst (a room's joins) freed in it: a few arenas cost nothing in speed.
    mallopt(M_ARENA_MAX, 2);
    // The user list written to each entrant grows with the room (tens of bytes a
    // member). malloc raises its mapping threshold to the largest mapped block freed, so
    // in a room of thousands these lists move into the heap and the pages they leave
    // stay resident between the members' small blocks. A fixed threshold keeps them in
    // mappings of their own, handed back when freed.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
}

}  // namespace app
