// What the engine asks of the database: users, rights, system rooms, points.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/date_time.h"
#include "base/room_flags.h"

namespace store {

// One row of channeldata, texts GBK. Missing values read as empty, false, 0.
struct ChannelRow {
    std::string channelName;
    std::string topic;
    std::string owner;
    std::string oplist;
    base::RoomFlags flags;  // columns pmtchgtopic … PmtChgName
    long long MaxUserCount = 0;
    base::DateTime CreateTime = 0;
};

// Every text argument is GBK. No operation throws: a failure reads as false or
// as no result. Implementations are safe to call from many threads.
class ChatDatabase {
public:
    virtual ~ChatDatabase() = default;
    virtual bool ConnectDb() = 0;
    // All rows in database order; nothing when the table is empty or the select failed.
    virtual std::optional<std::vector<ChannelRow>> OpenChannels() = 0;
    virtual bool UserExists(const std::string& nickname) = 0;
    virtual bool CheckPassword(const std::string& nickname, const std::string& password) = 0;
    virtual bool IsSystemOp(const std::string& nickname) = 0;
    virtual bool SetSysOp(const std::string& nickname, bool isOp) = 0;
    virtual bool AddUser(const std::string& nickname, const std::string& password, const std::string& ip) = 0;
    // A registered name that folds as nickname does (base::foldName): the name itself when
    // it is registered, else a look-alike of it; nothing when there is none.
    virtual std::optional<std::string> RegisteredNameFolding(const std::string& nickname) = 0;
    virtual bool IsRoomOp(const std::string& nickname, const std::string& channelName) = 0;
    virtual bool AddRoomOp(const std::string& nickname, const std::string& channelName) = 0;
    // The entry record: lastlogontime := now, ip := address, for the rows of nickname.
    virtual bool RecordEntry(const std::string& nickname, const std::string& ip) = 0;
    // Adds the minutes since joinTime to point, only when they are more than 1.
    virtual bool AddPoints(const std::string& nickname, base::DateTime joinTime) = 0;
};

}  // namespace store
