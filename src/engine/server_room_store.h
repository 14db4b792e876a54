// The room store as the server starts, stops and sweeps it: what every kind of store
// (this process's memory, or a site's shared one) offers beside the commands' operations,
// so that the server can own whichever the program chose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "engine/address_limits.h"
#include "engine/push_stream.h"
#include "engine/room_store.h"
#include "store/chat_server_cfg.h"

namespace engine {

struct Channel {
    std::string ChannelName;  // short strings: at most 254 bytes (setShort)
    std::string Topic;
    std::string Owner;
    std::vector<UserInfo> Users;
    std::vector<OpStruct> Ops;
    std::vector<std::string> BanIps;
    base::RoomFlags Flags;
    bool IsSystem = false;
    bool Locked = false;
    std::int32_t MaxUserCount = 0;
    base::DateTime CreateTime = 0;
};

class ServerRoomStore : public RoomStore {
public:
    virtual void setConfig(const store::ChatServerCfg& cfg) = 0;
    virtual void setHomePage(std::string address) = 0;
    // Raised above kMaxOnline only by the --max-online option of large sites.
    virtual void setMaxOnlineOverride(std::int32_t value) = 0;
    virtual void setAddressLimits(const AddressLimits& limits) = 0;
    // Replaces the room table (the rooms loaded at a start).
    virtual void loadRooms(std::vector<Channel> rooms) = 0;
    // Empties the room table and clears the running flag; returns every open stream of
    // this process, which the caller closes.
    virtual std::vector<std::shared_ptr<PushStream>> stopAndEmpty() = 0;
    virtual void markStarted(base::DateTime at) = 0;
    // Clears the running flag; false when it was clear already.
    virtual bool markHalted() = 0;
    virtual base::DateTime startTime() const = 0;
    virtual std::optional<std::string> roomNameAt(std::size_t index) const = 0;
    // Whether an operation may wait on another process: such a store is called from the
    // workers only, never from an I/O thread.
    virtual bool waitsOnCalls() const { return false; }
    // A restart asked by a command: a shared store restarts the table of every node of its
    // site and answers true; false leaves the restart to this process alone.
    virtual bool restartSite() { return false; }
    // What the store calls (from any thread, never waiting) when its site's table was
    // restarted, by this node or another: the server restarts its own part.
    virtual void setSiteRestartHandler(std::function<void()> handler) { (void)handler; }
    // What a shared store calls (from a worker) to take a chatter of a node its site gave
    // up out of its room: the one departure path, with the room's line, log and points.
    using DepartureHandler = std::function<void(const std::string& channelName, const std::string& tag)>;
    virtual void setDepartureHandler(DepartureHandler handler) { (void)handler; }
    // False while the node cannot serve its site's chatters: /healthz answers 503.
    virtual bool healthy() const { return true; }
    // Ends the store's own connections while the server's loop still runs; the last call.
    virtual void shutDown() {}
};

}  // namespace engine
