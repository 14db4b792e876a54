// Who may use which moderation command: one row per role and command, on the commands'
// own table, without sockets.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "commands/prase_action.h"
#include "commands/push_texts.h"
#include "support/command_world.h"

namespace {

using testing_support::CommandWorld;
using testing_support::formParams;
using Lines = std::vector<std::string>;
namespace notice = commands::notice;

// Builds the line a chatter receives for a system notice, so that the rows below need only give
// the notice text.
std::string system(const std::string& text) { return "system|" + text; }

// lobby, every permission on: sys (verified system operator), mod (verified, standing in
// the lobby's list), tmp (a guest made temporary operator), gus (a guest whose name stands
// in the list, as an entry for a name nobody registered would), ann and bob (guests).
// calm, its moderation permissions off: cal (verified, standing there) and cid (a guest).
struct ModerationWorld {
    CommandWorld world;

    // Order matters: rooms come before the chatters who join them, and chatters before the
    // operator grants, which name them by tag. The permissions of "calm" come last, on a snapshot
    // that already holds its users and operators.
    ModerationWorld() {
        store::ChatServerCfg cfg = world.state.config();
        // On for every row, so a refused /setsysop is due to who asks and not to this setting.
        cfg.AllowCreateSysOp = true;
        world.state.setConfig(cfg);
        world.addRoom("lobby");
        world.addRoom("calm");
        // Only verified chatters get an account. The guests, tmp and gus among them, have none, so
        // a name in the operator list is not backed by a login.
        world.db.users["sys"] = {"pw", true};
        world.db.users["mod"] = {"pw", false};
        world.db.users["cal"] = {"pw", false};
        world.join("lobby", "sys", "tsys", true);
        world.join("lobby", "mod", "tmod", true);
        world.join("lobby", "tmp", "ttmp");
        world.join("lobby", "gus", "tgus");
        world.join("lobby", "ann", "tann");
        world.join("lobby", "bob", "tbob");
        world.join("calm", "cal", "tcal", true);
        world.join("calm", "cid", "tcid");
        // Being listed and being granted are separate marks. Here sys and mod get both, gus is
        // only listed, and tmp is only granted, which lets the rows tell a standing operator from
        // a temporary one.
        for (const char* standing : {"sys", "mod", "gus"}) world.state.Addop("lobby", standing);
        world.state.Addop("calm", "cal");
        for (const char* op : {"tsys", "tmod", "ttmp"}) world.state.grantOperator("lobby", op);
        world.state.grantOperator("calm", "tcal");
        // The lambda runs before loadRooms is entered. It edits a copy of the current rooms and
        // hands back the full list, so "lobby" passes through unchanged.
        world.state.loadRooms([&] {
            std::vector<engine::Channel> rooms = world.state.snapshot();
            for (engine::Channel& room : rooms) {
                if (room.ChannelName != "calm") continue;
                room.Flags.PmtKick = room.Flags.PmtBan = room.Flags.PmtChgTopic = false;
                room.Flags.PmtLock = room.Flags.PmtOpOther = false;
            }
            return rooms;
        }());
    }

    // What a refusal must leave as it was.
    std::string state() {
        // Flattens rooms and accounts into one string, so a single comparison notices a change in
        // any printed part. A star marks a listed name with IsSysOp or an account with isOp, and @
        // marks a user with IsOp. Bans appear only as a count, and a setting not printed here
        // could change unnoticed.
        std::ostringstream out;
        for (const engine::Channel& room : world.state.snapshot()) {
            out << room.ChannelName << " topic=" << room.Topic << " locked=" << room.Locked << " bans=" << room.BanIps.size()
                << " ops=";
            for (const auto& op : room.Ops) out << op.NickName << (op.IsSysOp ? "*" : "") << ",";
            out << " users=";
            for (const auto& user : room.Users) out << user.NickName << (user.IsOp ? "@" : "") << ",";
            out << "\n";
        }
        for (const auto& [name, user] : world.db.users) out << name << (user.isOp ? "*" : "") << ",";
        return out.str();
    }

    // Looks the chatter up by tag in whatever room they are in. Someone without a stream has heard
    // nothing. The cast is unchecked, so chatters asked about here must have been joined with a
    // FakeStream.
    Lines heardBy(const std::string& tag) {
        const engine::UserInfo user = world.state.FindUserByTag("", tag);
        if (!user.Socket) return {};
        return static_cast<testing_support::FakeStream&>(*user.Socket).messages();
    }
};

struct Row {
    const char* name;
    const char* sender;  // the nick; its tag is "t" + nick
    const char* room;
    const char* action;
    Lines heard;          // by the sender
    // False does not mean refused: /listban, /broadcast and /restart succeed in some rows and
    // still leave the printed state as it was.
    bool changes = false;  // the command is carried out
};

TEST(ModerationCommands, WhoMayDoWhat) {
    // Refusal texts differ by reason, so the exact line shows which check stopped the command. The
    // "calm" rows are sent by cal, who is an operator there, so only the room's permission can
    // refuse him. The gus rows show that a listed name without a verified login counts for
    // nothing. A successful kick also fixes the order: the sender hears the departure first and
    // the notice after it.
    const Row rows[] = {
        {"kick: a guest", "ann", "lobby", "/kick bob", {system(notice::kickNotOp("ann"))}},
        {"kick: an unverified name in the list is no operator", "gus", "lobby", "/kick bob",
         {system(notice::kickNotOp("gus"))}},
        {"kick: an operator is protected", "tmp", "lobby", "/kick sys", {system(notice::kickTargetIsOp("sys"))}},
        {"kick: the room forbids it", "cal", "calm", "/kick cid", {system(notice::kickForbidden("cal"))}},
        {"kick: a temporary operator", "tmp", "lobby", "/kick bob",
         {"userleft|id-bob", system(notice::kicked("bob", "tmp"))}, true},
        {"ban: a guest", "ann", "lobby", "/ban bob", {system(notice::banNotOp("ann"))}},
        {"ban: the room forbids it", "cal", "calm", "/ban cid", {system(notice::banForbidden("cal"))}},
        {"unban: a guest", "ann", "lobby", "/unban all", {system(notice::kUnbanNotOp)}},
        {"listban: a guest", "ann", "lobby", "/listban", {system(notice::kListBanNotOp)}},
        {"listban: an operator", "mod", "lobby", "/listban", {"listban"}},
        {"topic: a guest", "ann", "lobby", "/topic new", {system(notice::topicNotOp("ann"))}},
        {"topic: the room forbids it", "cal", "calm", "/topic new", {system(notice::topicForbidden("cal"))}},
        {"topic: an operator", "mod", "lobby", "/topic new", {system(notice::topicChanged("mod", "new"))}, true},
        {"lock: a guest", "ann", "lobby", "/lock", {system(notice::lockNotOp("ann"))}},
        {"lock: the room forbids it", "cal", "calm", "/lock", {system(notice::lockForbidden("cal"))}},
        {"lock: a temporary operator", "tmp", "lobby", "/lock", {system(notice::locked("tmp"))}, true},
        {"unlock: a guest", "ann", "lobby", "/unlock", {system(notice::unlockNotOp("ann"))}},
        {"op: a temporary operator does not stand", "tmp", "lobby", "/op ann", {system(notice::opNotStanding("tmp"))}},
        {"op: nor does a guest whose name is listed", "gus", "lobby", "/op ann", {system(notice::opNotStanding("gus"))}},
        {"op: the room forbids it", "cal", "calm", "/op cid", {system(notice::opForbidden("cal"))}},
        {"op: a standing operator", "mod", "lobby", "/op ann", {"op|id-ann"}, true},
        {"unop: a standing target", "mod", "lobby", "/unop sys", {system(notice::unopStanding("mod"))}},
        {"unop: a guest", "ann", "lobby", "/unop tmp", {system(notice::unopNotStanding("ann"))}},
        {"unop: a guest whose name is listed", "gus", "lobby", "/unop tmp", {system(notice::unopNotStanding("gus"))}},
        {"unop: the target is no operator", "mod", "lobby", "/unop ann", {system(notice::notOp("ann"))}},
        {"unop: a standing operator", "mod", "lobby", "/unop tmp", {"unop|id-tmp"}, true},
        {"broadcast: a guest", "ann", "lobby", "/broadcast hi", {system(notice::broadcastNotOp("ann"))}},
        {"broadcast: a temporary operator", "tmp", "lobby", "/broadcast hi", {commands::pushBroadcast("hi", "tmp")}},
        {"setsysop: a temporary operator", "tmp", "lobby", "/setsysop ann", {system(notice::kNotSystemOp)}},
        {"setsysop: a verified system operator", "sys", "lobby", "/setsysop mod", {system(notice::sysOpSet("mod"))},
         true},
        {"setop: a room operator is no system operator", "mod", "lobby", "/setop ann", {system(notice::kNotSystemOp)}},
        {"restart: a temporary operator", "tmp", "lobby", "/restart tmp", {system(notice::kRestartDenied)}},
        {"restart: a verified system operator", "sys", "lobby", "/restart sys", {commands::kRestartNotice.str()}},
    };
    for (const Row& row : rows) {
        // A fresh world for each row keeps a kick, lock or topic change in one row from affecting
        // the next.
        ModerationWorld w;
        int restarts = 0;
        commands::ServerParts parts = w.world.parts();
        // Replaces the restart with a counter, so the rows can tell a granted request from a
        // denied one while the test process keeps running.
        parts.requestRestart = [&] { ++restarts; };
        // Taken before the command runs, because this string is the only record of the earlier
        // state.
        const std::string before = w.state();
        const std::string tag = std::string("t") + row.sender;
        testing_support::RecordingConnection connection;
        // The sender is identified by tag, for example "tmod" for mod, and the command travels as
        // form parameters. The outcome is then read from the sender's stream, not from the
        // connection.
        commands::PraseAction(parts, connection,
                              formParams({{"action", row.action}, {"usertag", tag}, {"channel", row.room}}));
        // Compares the whole list, so a missing line, an extra one or a changed order fails the
        // row.
        EXPECT_EQ(w.heardBy(tag), row.heard) << row.name;
        // For a command that is carried out this proves only that something changed, not what; the
        // expected line names the effect.
        if (row.changes) EXPECT_NE(w.state(), before) << row.name;
        else EXPECT_EQ(w.state(), before) << row.name;
        // Only the verified system operator's "/restart sys" may trigger a restart, and exactly
        // once; "/restart tmp" and the other commands must leave the counter at 0.
        EXPECT_EQ(restarts, std::string(row.action) == "/restart sys" ? 1 : 0) << row.name;
    }
}

}  // namespace
