/*
 * Counts refused entries in a metric with one slot for each reason in a fixed table. The slots are
 * looked up by name on the first call to slots(), which registerRefusalNames() can force early,
 * and are then reused. The reason table and the slot table share their indexes, so a position
 * found in one is valid in the other.
 */
#include "engine/refusal_metrics.h"

#include <array>

#include "base/metrics.h"

namespace engine {
namespace {

// A new reason must be added here as well as to refusalName(): countRefusal() passes over one that
// is not listed.
constexpr std::array kReasons{
    EntryRefusal::LoginFirst, EntryRefusal::AlreadyOnline, EntryRefusal::SameAddress,
    EntryRefusal::RoomLocked, EntryRefusal::AddressBanned, EntryRefusal::NameInRoom,
    EntryRefusal::RoomFull,   EntryRefusal::NoNewRooms,    EntryRefusal::TooManyAttempts,
    EntryRefusal::Failed,     EntryRefusal::TooManyStreams, EntryRefusal::Busy,
};

// Slots in the order of kReasons, fixed once so that counting needs no look-up.
const std::array<std::size_t, kReasons.size()>& slots() {
    static const auto table = [] {
        std::array<std::size_t, kReasons.size()> s{};
        for (std::size_t i = 0; i < kReasons.size(); ++i) s[i] = base::metrics().refusedEntries.slot(refusalName(kReasons[i]));
        return s;
    }();
    return table;
}

}  // namespace

// These texts are the names the slots are registered under, so changing one renames its count in
// the metrics.
std::string_view refusalName(EntryRefusal refusal) {
    switch (refusal) {
        case EntryRefusal::LoginFirst: return "login_first";
        case EntryRefusal::AlreadyOnline: return "already_online";
        case EntryRefusal::SameAddress: return "same_address";
        case EntryRefusal::RoomLocked: return "room_locked";
        case EntryRefusal::AddressBanned: return "address_banned";
        case EntryRefusal::NameInRoom: return "name_in_room";
        case EntryRefusal::RoomFull: return "room_full";
        case EntryRefusal::NoNewRooms: return "no_new_rooms";
        case EntryRefusal::TooManyAttempts: return "too_many_attempts";
        case EntryRefusal::Failed: return "failed";
        case EntryRefusal::TooManyStreams: return "too_many_streams";
        case EntryRefusal::Busy: return "busy";
    }
    return "other";
}

// Called for its side effect: building the table registers the names.
void registerRefusalNames() { slots(); }

void countRefusal(EntryRefusal refusal) {
    // A walk over a dozen values, with no string made or compared.
    for (std::size_t i = 0; i < kReasons.size(); ++i)
        if (kReasons[i] == refusal) base::metrics().refusedEntries.add(slots()[i]);
}

}  // namespace engine
