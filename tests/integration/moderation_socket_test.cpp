/*
 * Sends moderation commands over real sockets and checks what each chatter's stream hears, on a
 * site of one node and again on one of two. A test builds its site, lets chatters enter, and
 * empties their streams with heard(), so that the next heard() shows the effect of the next
 * command alone. Refusals and announcements travel down the push streams, while the HTTP reply to
 * a command is normally just the short header. Tables of cases run in order against one shared
 * world, so a later row depends on the state the earlier rows left. Room state, database and
 * op.log are then read directly to confirm what the streams said.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/responses.h"
#include "support/loopback_client.h"
#include "support/site_kinds.h"
#include "support/socket_world.h"

namespace {

using testing_support::gbk;
using testing_support::LiveServerOptions;
using testing_support::SiteKind;
using testing_support::SocketWorld;
using Lines = std::vector<std::string>;
using Heard = std::map<std::string, Lines>;

const std::string kLobby = gbk("大厅");

// Turns UTF-8 text into the system notice a chatter hears. Where a test has to spell the whole
// line, prefix and escapes included, it uses text() instead, which merely converts to GBK.
std::string sys(const char* utf8) { return testing_support::systemNotice(utf8); }
std::string text(const char* utf8) { return gbk(utf8); }

// What every node can see of the rooms' moderation state, to show that a refusal changed nothing.
std::string moderationState(SocketWorld& w) {
    // Reads each node's own store, so a change that reached one node and not the other shows up as
    // well. The result is compared as one string, before against after.
    std::ostringstream out;
    for (std::size_t node = 0; node < w.nodeCount(); ++node) {
        const engine::RoomStore& rooms = w.live(node).server().rooms();
        for (const engine::RoomSummary& room : rooms.roomList()) {
            out << node << ": " << room.ChannelName << " topic=" << room.Topic << " locked=" << room.Locked << " bans=";
            for (const auto& ip : rooms.banList(room.ChannelName)) out << ip << ",";
            out << " users=" << rooms.MakeUserList(room.ChannelName) << "\n";
        }
    }
    return out.str();
}

// Each TEST_P below runs twice, once per SiteKind, so its expectations have to hold whether or not
// a second node is present.
class ModerationOverSockets : public testing_support::EitherSite {};
INSTANTIATE_TEST_SUITE_P(Sites, ModerationOverSockets, ::testing::Values(SiteKind::OneNode, SiteKind::TwoNodes),
                         testing_support::siteKindName);

// A further system room, with the permissions named off.
LiveServerOptions withRoom(const char* name, std::vector<std::string> permissionsOff = {}, LiveServerOptions options = {}) {
    // The callback is kept and run later, when the database is ready, so it holds copies. The copy
    // of name is just the pointer: pass a string literal or something else that outlives the
    // options. A storedRooms already set in the options given is replaced; their other settings
    // stay.
    options.storedRooms = [name, permissionsOff](store::TDataMdl& database) {
        testing_support::storeSystemRoom(database, name, permissionsOff);
    };
    return options;
}

// calm, whose moderation permissions are off.
LiveServerOptions withCalm() { return withRoom("calm", {"pmtchgtopic", "PmtLock", "PmtKick", "PmtBan", "PmtOpOther"}); }

// lobby: root (system operator), mod (operator of the lobby in the database), tmp (a
// temporary operator), ann and bob (guests), late (a guest whose name someone registered
// as a system operator after he came in); calm, whose moderation permissions are off:
// sys2 (system operator) and cal; den, made by the guest gus: gus and dee.
void populate(SocketWorld& w) {
    // Account and operator entry have to be stored before mod enters, because a chatter's rights
    // are settled at entry. This function uses ASSERT and therefore returns void; a failure ends
    // it but not its caller, which is why the caller wraps it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(w.live().database().AddUser("mod", "pw-mod", "127.0.0.1"));
    ASSERT_TRUE(w.live().database().AddRoomOp("mod", kLobby));
    ASSERT_TRUE(w.enterRegistered("root", kLobby, true));
    ASSERT_TRUE(w.enter("mod", kLobby, "pw-mod"));
    for (const char* guest : {"tmp", "ann", "bob", "late"}) ASSERT_TRUE(w.enter(guest, kLobby)) << guest;
    w.command("root", "/op tmp");
    // A refused /op would show only on the streams, and those are emptied below, so the state is
    // checked here.
    ASSERT_TRUE(w.live().server().rooms().FindUserByName(kLobby, "tmp").IsOp);
    // late is already in the lobby as a guest. The rights stored now are there for the cases that
    // show they do not count for this visit.
    ASSERT_TRUE(w.live().database().AddUser("late", "pw", "127.0.0.1"));
    ASSERT_TRUE(w.live().database().SetSysOp("late", true));
    ASSERT_TRUE(w.enterRegistered("sys2", "calm", true));
    ASSERT_TRUE(w.enter("cal", "calm"));
    // A room that does not exist yet takes no second stream from one address.
    ASSERT_TRUE(w.enter("gus", "den", "", "127.0.0.3"));
    ASSERT_TRUE(w.enter("dee", "den"));
    // Throws away what the entries and the /op announced; otherwise the first case would find
    // those lines in its own result.
    w.heard();
}

// One command that must be turned down, with the exact lines its sender hears. An empty toSender
// means that even the sender hears nothing, as with a broadcast that names no room.
struct Refusal {
    const char* name;
    std::string sender;
    std::string action;
    // Unset leaves the room to SocketWorld::command; an empty string is a request that names no
    // room. The two get different answers: /op ann from root is refused with "" because no
    // standing operator is found without a room.
    std::optional<std::string> channel;
    Lines toSender;  // nobody else hears anything
};

TEST_P(ModerationOverSockets, EveryRefusalInItsOrderReachesOnlyTheSenderAndChangesNothing) {
    SocketWorld& w = site(withCalm());
    ASSERT_NO_FATAL_FAILURE(populate(w));
    const std::string before = moderationState(w);
    // Several rows break more than one rule on purpose, so that the notice shows which check comes
    // first. When cal sends /kick sys2 in calm, cal has no right to kick, sys2 is an operator and
    // the room forbids kicking; the answer speaks of the missing right. The rows share one world,
    // so a row that changed something would spoil later ones: "unlock: not locked" needs the lobby
    // still open, and "listban: an empty list" needs it free of bans.
    const Refusal cases[] = {
        {"kick: the word alone", "ann", "/kick", {}, {sys("沃岑提示：错误的命令,请输入被踢人的名称！")}},
        {"kick: the target is in another room", "root", "/kick cal", {}, {sys("沃岑提示：您要操作的用户不在线！")}},
        {"kick: the right before the target and the room", "cal", "/kick sys2", {},
         {sys("cal:你不是管理员，没有踢人的权限!")}},
        {"kick: an operator is protected", "root", "/kick mod", {}, {sys("沃岑提示：mod也是管理员，你没有踢人的权限!")}},
        {"kick: so is a temporary operator", "mod", "/kick tmp", {}, {sys("沃岑提示：tmp也是管理员，你没有踢人的权限!")}},
        {"kick: the room forbids it", "sys2", "/kick cal", {}, {sys("沃岑提示:sys2:此频道禁止踢人!")}},
        {"ban: the word alone", "root", "/ban", {}, {sys("沃岑提示：错误的命令,请输入要封锁的聊友名称！")}},
        {"ban: an empty name names nobody", "root", "/ban ", {}, {sys("沃岑提示：您要操作的用户不在线！")}},
        {"ban: the right before the room", "cal", "/ban sys2", {}, {sys("cal:你不是管理员，没有封锁IP的权限!")}},
        {"ban: a temporary operator is protected", "root", "/ban tmp", {},
         {sys("沃岑提示:tmp也是管理员，你没有封锁的权限!")}},
        {"ban: the room forbids it", "sys2", "/ban cal", {}, {sys("沃岑提示:sys2:此频道禁止封锁IP!")}},
        {"unban: not an operator", "ann", "/unban 1", {}, {sys("沃岑提示：你不是管理员，没有封锁IP的权限!")}},
        {"unban: no address", "root", "/unban", {}, {sys("<font color=green>错误的命令:解锁IP地址不能为空！</font>")}},
        {"unban: an empty address lifts nothing", "root", "/unban ", {},
         {sys("<font color=green>错误的命令:解锁IP地址不能为空！</font>")}},
        {"unban: nothing matches, the text escaped", "root", "/unban <b>", {},
         {text("system|解锁IP[&lt;b&gt;]失败！没有这个IP!")}},
        {"listban: not an operator", "ann", "/listban", {}, {sys("沃岑提示：你不是管理员，没有查看被封锁IP列表的权限!")}},
        {"listban: an empty list", "root", "/listban", {}, {"listban"}},
        {"listban: no room named", "root", "/listban", "", {"listban"}},
        {"topic: no topic", "root", "/topic", {}, {sys("沃岑提示：频道主题不能为空！")}},
        {"topic: the right before the room", "cal", "/topic x", {}, {sys("cal你不是管理员，没有更改房间主题的权限!")}},
        {"topic: the room forbids it", "sys2", "/topic x", {}, {sys("沃岑提示:sys2:此频道禁止房间主题!")}},
        {"lock: not an operator", "ann", "/lock", {}, {sys("ann你不是管理员，没有锁定房间的权限")}},
        {"lock: the room forbids it", "sys2", "/lock", {}, {sys("sys2：此房间管理员设置为禁止锁定！")}},
        {"lock: no room named", "root", "/lock", "", {sys("root：此房间管理员设置为禁止锁定！")}},
        {"unlock: not an operator", "ann", "/unlock", {}, {sys("ann你不是管理员，没有解锁房间的权限!")}},
        {"unlock: not locked", "root", "/unlock", {}, {sys("nuv提示：root房间本来就没有锁定！")}},
        {"unlock: no room named", "root", "/unlock", "", {sys("nuv提示：root房间本来就没有锁定！")}},
        {"op: the word alone", "root", "/op", {}, {sys("沃岑提示：错误的命令,请输入要升级的聊友名称！")}},
        {"op: the target is in another room", "root", "/op cal", {}, {sys("沃岑提示：您要操作的用户不在线！")}},
        {"op: an operator already", "root", "/op mod", {}, {sys("沃岑提示：mod已经是管理员!")}},
        {"op: a temporary operator may not", "tmp", "/op ann", {}, {sys("tmp你不是系统管理员，没有给别人升级的权限！")}},
        {"op: nor may the maker of a room", "gus", "/op dee", {}, {sys("gus你不是系统管理员，没有给别人升级的权限！")}},
        {"op: the room forbids it", "sys2", "/op cal", {}, {sys("sys2:此房间禁止升级临时管理员！")}},
        {"op: no room named has no standing operator", "root", "/op ann", "",
         {sys("root你不是系统管理员，没有给别人升级的权限！")}},
        {"unop: the word alone", "root", "/unop", {}, {sys("沃岑提示：错误的命令,请输入要升级的聊友名称！")}},
        {"unop: a standing target, whoever asks", "ann", "/unop mod", {}, {sys("ann对方是系统管理员，不能降级！")}},
        {"unop: a temporary operator may not", "tmp", "/unop tmp", {}, {sys("tmp你不是系统管理员，不能给别人降级！")}},
        {"unop: not an operator", "root", "/unop ann", {}, {sys("沃岑提示：ann不是管理员！")}},
        {"broadcast: not an operator", "ann", "/broadcast hi", {}, {sys("ann你不是管理员，没有广播的权限")}},
        {"broadcast: no text", "root", "/broadcast", {}, {sys("广播的内容不能为空！")}},
        {"broadcast: no room named reaches nobody", "root", "/broadcast hi", "", {}},
        {"setsysop: the word alone", "root", "/setsysop", {}, {sys("沃岑提示：错误的命令,请输入要设置为系统管理员的聊友名称！")}},
        {"setsysop: the target is in another room", "root", "/setsysop cal", {},
         {sys("沃岑提示：您要设置为系统管理员的用户已经离线！")}},
        {"setsysop: a room operator is no system operator", "mod", "/setsysop ann", {},
         {sys("你不是系统管理员，没有给别人升级的权限！")}},
        {"setsysop: rights of a name registered later do not count", "late", "/setsysop ann", {},
         {sys("你不是系统管理员，没有给别人升级的权限！")}},
        {"setsysop: a system operator already", "sys2", "/setsysop sys2", {}, {sys("sys2也是系统管理员！")}},
        {"setop: a room made by a chatter", "gus", "/setop dee", {}, {sys("沃岑提示：此房间禁止增加管理员！！")}},
        {"setop: the room forbids it", "sys2", "/setop cal", {}, {sys("沃岑提示：此房间禁止增加管理员！！")}},
        {"setop: the word alone", "root", "/setop", {}, {sys("沃岑提示：错误的命令,请输入要设置为此房间管理员的聊友名称！")}},
        {"setop: the target is in another room", "root", "/setop cal", {},
         {sys("沃岑提示：您要解除设置为系统管理员的用户已经离线！")}},
        {"setop: a room operator is no system operator", "mod", "/setop ann", {},
         {sys("你不是系统管理员，没有给别人升级的权限！")}},
        {"setop: rights of a name registered later do not count", "late", "/setop ann", {},
         {sys("你不是系统管理员，没有给别人升级的权限！")}},
        {"setop: an operator already", "root", "/setop tmp", {}, {sys("tmp已经是管理员！")}},
        {"restart: no name", "root", "/restart", {}, {sys("错误的操作！")}},
        {"restart: another chatter's name", "root", "/restart mod", {}, {sys("您没有执行这个操作的权限！")}},
        {"restart: the maker of a room", "gus", "/restart gus", {}, {sys("您没有执行这个操作的权限！")}},
        {"restart: a room operator", "mod", "/restart mod", {}, {sys("您没有执行这个操作的权限！")}},
        {"restart: rights of a name registered later do not count", "late", "/restart late", {},
         {sys("您没有执行这个操作的权限！")}},
    };
    for (const Refusal& c : cases) {
        const std::string reply = w.command(c.sender, c.action, c.channel);
        // The reply carries no hint of the refusal; the notice comes down the sender's stream.
        EXPECT_EQ(reply, http::ShortHeader()) << c.name;
        const Heard heard = w.heard();
        // The chatters who are not the sender are compared with an empty list, which catches a
        // notice sent to the room or to the target by mistake.
        for (const auto& [nick, lines] : heard) EXPECT_EQ(lines, nick == c.sender ? c.toSender : Lines{}) << c.name << ": " << nick;
    }
    // Compared once for the whole table: topics, locks, bans and user lists on each node have to
    // be as they were before the first case.
    EXPECT_EQ(moderationState(w), before);
}

// With no chatter found for the request there is no stream to send a notice to, so the error comes
// in the HTTP reply, as a script that shows an alert.
TEST_P(ModerationOverSockets, SenderNotFoundGetsTheErrorPage) {
    SocketWorld& w = site(withRoom("calm"));
    ASSERT_TRUE(w.enterRegistered("root", kLobby, true));
    const std::string page = gbk("<script language=javascript>alert(\"你已经掉线，请重新登录！\");</script>");
    struct Case {
        const char* name;
        std::string sender;
        std::string action;
        std::optional<std::string> channel;
    };
    // The second row uses a real chatter with a wrong room: root is in the lobby, and looking for
    // root in calm finds nobody. The first and third aim /kick and /restart at root, whose stream
    // must stay silent.
    const Case cases[] = {
        {"unknown tag", "nobody", "/kick root", kLobby},
        {"sender in another room than the one named", "root", "/lock", "calm"},
        {"no tag at all, restart", "nobody", "/restart root", ""},
    };
    for (const Case& c : cases) {
        const std::string reply = w.command(c.sender, c.action, c.channel);
        EXPECT_EQ(reply.rfind(std::string(http::ShortHeader()), 0), 0u) << c.name;
        // The search starts behind the header, so the page has to be in the part that follows it.
        EXPECT_NE(reply.find(page, http::ShortHeader().size()), std::string::npos) << c.name << ": " << reply;
        EXPECT_EQ(w.heard()["root"], Lines{}) << c.name;
    }
}

TEST_P(ModerationOverSockets, SystemOperatorsMayNotBeMadeWhenTheSettingIsOff) {
    SocketWorld& w = site({.configure = [](store::ChatServerCfg& cfg) { cfg.AllowCreateSysOp = false; }});
    ASSERT_TRUE(w.enter("ann", kLobby));
    ASSERT_TRUE(w.enter("bob", kLobby));
    w.heard();
    // ann is a guest and has no right to do this either, yet the answer names the setting: it is
    // checked before the sender's rights.
    w.command("ann", "/setsysop bob");
    const Heard heard = w.heard();
    EXPECT_EQ(heard.at("ann"), Lines{sys("沃岑提示：禁止设定系统管理员！！")});
    EXPECT_EQ(heard.at("bob"), Lines{});
}

// Unlike a Refusal, a step may change the rooms and may be heard by several chatters, each with
// lines of their own. What it changes stays in force for the steps after it.
struct Step {
    const char* name;
    std::string sender;
    std::string action;
    std::optional<std::string> channel;
    std::map<std::string, Lines> heard;  // "{nick}" stands for the chatter's public id; the others hear nothing
};

// Each step's command, then what every chatter heard of it.
void expectSteps(SocketWorld& w, std::span<const Step> steps) {
    for (const Step& step : steps) {
        // Actions are written here in UTF-8; a page sends GBK.
        EXPECT_EQ(w.command(step.sender, gbk(step.action.c_str()), step.channel), http::ShortHeader()) << step.name;
        for (const auto& [nick, lines] : w.heard()) {
            // Starts empty, so a chatter the step does not mention must have heard nothing.
            // Comparing whole lists also fixes the order of the lines, such as a departure before
            // its warning.
            Lines expected;
            // withIds puts the public ids in here, at run time, because they are not known when
            // the tables are written: "op|{ann}" becomes op| and the id ann has in this run.
            if (const auto it = step.heard.find(nick); it != step.heard.end())
                for (const auto& line : it->second) expected.push_back(w.withIds(line));
            EXPECT_EQ(lines, expected) << step.name << ": " << nick;
        }
    }
}

// lobby: root (system operator), mod (operator of the lobby in the database), reg (a
// registered user), ann, bob, cat, dan (guests); calm: cal, who hears none of it.
TEST_P(ModerationOverSockets, EachChangeIsAnnouncedToTheRightChattersInOrder) {
    SocketWorld& w = site(withRoom("calm"));
    // The operator entry needs to be in the database before mod enters, or mod would come in as an
    // ordinary user.
    ASSERT_TRUE(w.live().database().AddUser("mod", "pw-mod", "127.0.0.1"));
    ASSERT_TRUE(w.live().database().AddRoomOp("mod", kLobby));
    ASSERT_TRUE(w.enterRegistered("root", kLobby, true));
    ASSERT_TRUE(w.enter("mod", kLobby, "pw-mod"));
    ASSERT_TRUE(w.enterRegistered("reg", kLobby));
    for (const char* guest : {"ann", "bob", "cat", "dan"}) ASSERT_TRUE(w.enter(guest, kLobby)) << guest;
    ASSERT_TRUE(w.enter("cal", "calm"));
    w.heard();

    // Gives each named chatter the same lines. Where the target of a command hears something else,
    // that entry is set afterwards, as with kick["bob"].
    auto toAll = [](std::vector<std::string> nicks, Lines lines) {
        std::map<std::string, Lines> out;
        for (const auto& nick : nicks) out[nick] = lines;
        return out;
    };
    // The lists shrink as the steps remove people: seven at first, six without bob, five without
    // ann, four without cat. A step placed after a removal has to use the list that fits.
    const std::vector<std::string> everyone{"root", "mod", "reg", "ann", "bob", "cat", "dan"};
    const std::vector<std::string> afterKick{"root", "mod", "reg", "ann", "cat", "dan"};
    const std::vector<std::string> afterBan{"root", "mod", "reg", "cat", "dan"};
    const std::vector<std::string> remaining{"root", "mod", "reg", "dan"};
    // Those who stay hear the departure and then the warning. bob is missing from afterKick and
    // hears a single line, naming who kicked him.
    std::map<std::string, Lines> kick = toAll(afterKick, {"userleft|{bob}", sys("<font color=red>警告：bob由于违反了聊天规则，被管理员root踢出房间!</font>")});
    kick["bob"] = {"kick|root"};
    std::map<std::string, Lines> ban = toAll(afterBan, {"userleft|{ann}", sys("<font color=red>封锁：ann由于违反了聊天规则，IP地址被root封锁!将不能进入本房间！</font>")});
    ban["ann"] = {"ban|root"};
    // The departure goes to the room cat was in, even with no room named in the request. The
    // warning goes to the room named, so here nobody hears it.
    std::map<std::string, Lines> kickUnheard = toAll(remaining, {"userleft|{cat}"});
    kickUnheard["cat"] = {"kick|root"};

    // The order matters. ann's /lock comes between root's lock and mod's unlock: the answer that
    // the room is already locked comes before the check of rights, so a guest gets it too. ann's
    // /op falls between being made an operator and losing it again, showing that a temporary
    // operator cannot pass the right on. The setop and setsysop steps come last and use the four
    // who remain.
    const Step steps[] = {
        {"topic: the first word, to the room", "root", "/topic 新 主题", {},
         toAll(everyone, {sys("root将房间主题更改为：新")})},
        {"topic: markup and bars escaped", "mod", "/topic <i>x</i>|y", {},
         toAll(everyone, {text("system|mod将房间主题更改为：&lt;i&gt;x&lt;/i&gt;&#124;y")})},
        {"broadcast: the room only", "root", "/broadcast 今晚<b>开会</b>", {},
         toAll(everyone, {text("broadcast|今晚&lt;b&gt;开会&lt;/b&gt;<font size=2 color=#FF80FF>(root)</font>")})},
        {"lock", "root", "/lock", {}, toAll(everyone, {sys("root将房间锁定.别人将不能进入此房间！")})},
        {"lock of a locked room answers anybody", "ann", "/lock", {}, {{"ann", {sys("ann：此房间已经被锁定！")}}}},
        {"unlock", "mod", "/unlock", {}, toAll(everyone, {sys("<font color=Green>mod将房间解锁.别人将可以进入此房间！</font>")})},
        {"op", "root", "/op ann", {}, toAll(everyone, {"op|{ann}"})},
        {"a temporary operator may not op", "ann", "/op bob", {},
         {{"ann", {sys("ann你不是系统管理员，没有给别人升级的权限！")}}}},
        {"unop", "mod", "/unop ann", {}, toAll(everyone, {"unop|{ann}"})},
        {"kick: the departure, then the warning", "root", "/kick bob", {}, kick},
        {"ban: the departure, then the warning", "root", "/ban ann", {}, ban},
        {"listban", "root", "/listban", {}, {{"root", {"listban|127.0.0.1"}}}},
        {"kick with no room named: the warning reaches nobody", "root", "/kick cat", "", kickUnheard},
        {"setop", "root", "/setop reg", {},
         toAll(remaining, {sys("成功将reg设置为此房间的管理员！重新进入后就拥有管理员权限！")})},
        {"setop of a guest", "root", "/setop dan", {},
         toAll(remaining, {sys("dan不是注册用户，不能设置为此房间的管理员！")})},
        {"setsysop", "root", "/setsysop reg", {},
         toAll(remaining, {sys("成功将reg设置为系统管理员！重新进入后就拥有管理员权限！")})},
        {"setsysop of a guest", "root", "/setsysop dan", {},
         toAll(remaining, {sys("dan不是注册用户，不能设置为系统管理员！")})},
    };
    expectSteps(w, steps);
    // Covers the three who were put out: bob by a kick, ann by the ban, cat by the kick that named
    // no room.
    for (const char* gone : {"bob", "ann", "cat"}) EXPECT_TRUE(w.streamOf(gone).closed()) << gone;

    const engine::RoomStore& rooms = w.live().server().rooms();
    const engine::RoomSummary lobby = rooms.roomList().at(0);
    // The topic is kept in its escaped form. The bar becomes &#124; because a bare one separates
    // the fields of a stream line.
    EXPECT_EQ(lobby.Topic, "&lt;i&gt;x&lt;/i&gt;&#124;y");
    EXPECT_FALSE(lobby.Locked);
    EXPECT_EQ(rooms.banList(kLobby), Lines{"127.0.0.1"});
    // The /unop must have taken ann off the room's list of operators too, not merely announced it.
    for (const engine::OpStruct& op : rooms.operatorsOf(kLobby)) EXPECT_NE(op.NickName, "ann");
    EXPECT_FALSE(rooms.FindUserByName(kLobby, "reg").IsOp) << "database rights count from the next entry";
    // The rights given to reg are stored although reg, still in the room, is no operator yet. Both
    // commands are checked, /setop by the room entry and /setsysop by the system one.
    EXPECT_TRUE(w.live().database().IsRoomOp("reg", kLobby));
    EXPECT_TRUE(w.live().database().IsSystemOp("reg"));

    // The log is in GBK like the streams, so each expected line is converted before the search.
    // The last one shows that the kick with no room named is still logged under the room cat was
    // in.
    const std::string log = w.readLogs("op.log");
    for (const char* line : {"root[127.0.0.1]升级临时管理员：ann[127.0.0.1]", "mod[127.0.0.1]降级临时管理员ann[127.0.0.1]",
                             "root[127.0.0.1]将bob踢出房间大厅", "root[127.0.0.1]封锁ann的地址：127.0.0.1",
                             "root[127.0.0.1]将cat踢出房间大厅"})
        EXPECT_NE(log.find(gbk(line)), std::string::npos) << line << "\n" << log;
}

// The lobby's oplist names mod, mod2 and mod3 (registered) and helper and ghost, whom
// nobody registered: each stands in the lobby's Ops as the start loads them. Guests who
// take those names get nothing from the entries; the verified operators keep every right.
TEST_P(ModerationOverSockets, AStandingEntryCountsOnlyForAVerifiedChatter) {
    LiveServerOptions options;
    // Runs before the rooms are loaded, so the lobby starts with all five entries. A failed write
    // throws, since the test would mean nothing with some of the entries absent.
    options.storedRooms = [](store::TDataMdl& database) {
        testing_support::storeSystemRoom(database, "side");
        for (const char* name : {"mod", "mod2", "mod3"})
            if (!database.AddUser(name, std::string("pw-") + name, "127.0.0.1") || !database.AddRoomOp(name, kLobby))
                throw std::runtime_error(std::string("no operator ") + name);
        // oplist is one text with a '#' after each name, so appending 'helper#ghost#' adds two
        // entries. It is written by SQL because these names have no account, and /setop turns
        // guests away.
        if (!database.ExecSql("UPDATE channeldata SET oplist = oplist || 'helper#ghost#' WHERE channelname = :name", {kLobby}))
            throw std::runtime_error("no entries for helper and ghost");
    };
    SocketWorld& w = site(options);
    const engine::RoomStore& rooms = w.live().server().rooms();
    ASSERT_TRUE(w.enter("mod", kLobby, "pw-mod"));
    for (const char* guest : {"helper", "bob", "cat"}) ASSERT_TRUE(w.enter(guest, kLobby)) << guest;
    w.heard();

    // The four who are in the lobby from the start. ghost, mod2 and mod3 come later, once the room
    // is locked.
    const std::vector<std::string> lobby{"mod", "helper", "bob", "cat"};
    auto toLobby = [&](Lines lines) {
        std::map<std::string, Lines> out;
        for (const auto& nick : lobby) out[nick] = lines;
        return out;
    };
    // helper bears a name from the oplist but came in as a guest, and fails at /op, /unop and
    // /kick alike. Then mod makes helper a temporary operator and takes it back: had the entry
    // counted, the first /unop would not have answered that helper is no operator, and the second
    // would have been refused as aimed at a standing one.
    const Step steps[] = {
        {"op: the guest may not", "helper", "/op cat", {},
         {{"helper", {sys("helper你不是系统管理员，没有给别人升级的权限！")}}}},
        {"op: the verified operator may", "mod", "/op bob", {}, toLobby({"op|{bob}"})},
        {"unop: the guest may not", "helper", "/unop bob", {},
         {{"helper", {sys("helper你不是系统管理员，不能给别人降级！")}}}},
        {"kick: the entry makes the guest no operator", "helper", "/kick cat", {},
         {{"helper", {sys("helper:你不是管理员，没有踢人的权限!")}}}},
        {"unop: the entry makes the guest no operator either", "mod", "/unop helper", {},
         {{"mod", {sys("沃岑提示：helper不是管理员！")}}}},
        {"op of the guest", "mod", "/op helper", {}, toLobby({"op|{helper}"})},
        {"unop: the entry does not protect the guest", "mod", "/unop helper", {}, toLobby({"unop|{helper}"})},
        {"unop by the verified operator", "mod", "/unop bob", {}, toLobby({"unop|{bob}"})},
        {"kick by the verified operator", "mod", "/kick cat", {},
         [&] {
             // cat is still in the list toLobby uses, so the shared lines are replaced by the one
             // line the kicked chatter hears.
             auto heard = toLobby({"userleft|{cat}", sys("<font color=red>警告：cat由于违反了聊天规则，被管理员mod踢出房间!</font>")});
             heard["cat"] = {"kick|mod"};
             return heard;
         }()},
        {"lock", "mod", "/lock", {},
         [&] {
             // cat was kicked in the step before and must not hear of the lock, so the entry is
             // removed and an empty list is expected.
             auto heard = toLobby({sys("mod将房间锁定.别人将不能进入此房间！")});
             heard.erase("cat");
             return heard;
         }()},
    };
    expectSteps(w, steps);
    EXPECT_FALSE(rooms.FindUserByName(kLobby, "helper").IsOp);

    // The locked lobby: a guest named like an entry stays out, by stream and by /join.
    EXPECT_FALSE(w.enter("ghost", kLobby));
    // A refused entry still gets an answer: the stream carries the reason and is then closed.
    // Waiting for the close makes sure the reason has arrived before the bytes are searched.
    EXPECT_TRUE(w.streamOf("ghost").waitForClose());
    EXPECT_NE(w.streamOf("ghost").bytes().find(gbk("此房间已经被管理员锁定")), std::string::npos);
    ASSERT_TRUE(w.enter("ghost", "side"));
    w.heard();
    // The request names side, the room ghost is in, and the command carries the room to go to.
    // This time the refusal is a notice on a stream that stays open, and ghost remains in side.
    w.command("ghost", "/join " + kLobby, "side");
    EXPECT_EQ(w.heard().at("ghost"), Lines{sys("沃岑提示：这个房间被锁定，不能进入！")});
    EXPECT_EQ(rooms.FindUserByName("side", "ghost").ChannelName, "side");

    // The verified operators come in, by stream and by /join.
    EXPECT_TRUE(w.enter("mod3", kLobby, "pw-mod3"));
    // Enters side first, so that /join is tried by a verified operator coming from another room.
    // This has to succeed for the step after it to mean anything.
    ASSERT_TRUE(w.enter("mod2", "side", "pw-mod2"));
    w.command("mod2", "/join " + kLobby, "side");
    w.heard();
    // Besides getting past the lock, both are operators on arrival: the stored entry is applied on
    // a move by /join as well as on a new stream.
    EXPECT_TRUE(rooms.FindUserByName(kLobby, "mod2").IsOp);
    EXPECT_TRUE(rooms.FindUserByName(kLobby, "mod3").IsOp);
}

TEST_P(ModerationOverSockets, ABanKeepsTheAddressOutOfThatRoomOnly) {
    SocketWorld& w = site(withRoom("calm"));
    // op2 is registered and made an operator before the ban, but enters after it, to show that an
    // operator gets in from a banned address.
    ASSERT_TRUE(w.live().database().AddUser("op2", "pw-op2", "127.0.0.1"));
    ASSERT_TRUE(w.live().database().AddRoomOp("op2", kLobby));
    ASSERT_TRUE(w.enterRegistered("root", kLobby, true));
    ASSERT_TRUE(w.enter("ann", kLobby));
    ASSERT_TRUE(w.enter("bob", kLobby));

    w.command("root", "/kick bob");
    // Waits until the kicked stream has ended, so that bob's new entry does not meet the old one.
    ASSERT_TRUE(w.streamOf("bob").waitForClose());
    EXPECT_TRUE(w.enter("bob", kLobby)) << "a kicked chatter may come back at once";

    w.command("root", "/ban ann");
    ASSERT_TRUE(w.streamOf("ann").waitForClose());
    EXPECT_FALSE(w.enter("ann", kLobby));
    EXPECT_TRUE(w.streamOf("ann").waitForClose());
    // The reason is looked for in the raw bytes, since this stream was refused before ann became a
    // member of the room.
    EXPECT_NE(w.streamOf("ann").bytes().find(gbk("你的IP地址被封锁！")), std::string::npos);
    EXPECT_FALSE(w.enter("newcomer", kLobby)) << "the address is banned, whoever comes from it";
    EXPECT_TRUE(w.enter("ann", "calm")) << "another room";
    EXPECT_TRUE(w.enter("op2", kLobby, "pw-op2")) << "an operator";
    EXPECT_TRUE(w.enter("other", kLobby, "", "127.0.0.2")) << "another address";
}

// Bans of addresses no loopback chatter has, put into the site's table as /ban would.
TEST_P(ModerationOverSockets, UnbanTakesTheFirstEntryHoldingTheText) {
    // Needs no second room: root alone sends the commands and reads the answers.
    SocketWorld& w = site();
    ASSERT_TRUE(w.enterRegistered("root", kLobby, true));
    // Through the last node: root's commands go to the first.
    for (const char* address : {"110.0.0.12", "10.0.0.1"})
        ASSERT_EQ(w.live(w.nodeCount() - 1).server().rooms().ban(kLobby, address), engine::RightOutcome::Done) << address;
    w.heard();

    const std::pair<std::string, Lines> steps[] = {
        {"/unban 10.0.0.1", {sys("沃岑提示：成功解锁IP:[110.0.0.12]")}},
        {"/listban", {"listban|10.0.0.1"}},
        {"/unban all", {sys("沃岑提示：所有被封锁的IP全部清除!")}},
        {"/unban all", {sys("沃岑提示：所有被封锁的IP全部清除!")}},
        {"/listban", {"listban"}},
    };
    for (const auto& [action, lines] : steps) {
        w.command("root", action);
        EXPECT_EQ(w.heard().at("root"), lines) << action;
    }
    const std::string log = w.readLogs("op.log");
    EXPECT_NE(log.find(gbk("root[127.0.0.1]解锁地址：10.0.0.1　时间:")), std::string::npos) << log;
    EXPECT_EQ(log.find("110.0.0.12"), std::string::npos) << "the text given is logged, not the entry";
}

TEST_P(ModerationOverSockets, RestartEndsEveryStreamAndReadsTheRoomsAfresh) {
    SocketWorld& w = site();
    ASSERT_TRUE(w.enterRegistered("root", kLobby, true));
    ASSERT_TRUE(w.enter("ann", kLobby));
    ASSERT_TRUE(w.enter("gus", "den", "", "127.0.0.3"));
    // Read before /topic changes it, to have something to compare with after the restart.
    const std::string storedTopic = w.live().server().rooms().roomList().at(0).Topic;
    w.command("root", "/topic changed");
    w.command("root", "/lock");
    // Topic, lock and ban are three changes held by the running rooms, and the restart has to undo
    // each. The ban also closes ann's stream, which is why ann is not among those waited for
    // below.
    w.command("root", "/ban ann");
    w.heard();

    // The command has to carry the sender's own name; with another's it is refused, as the table
    // of refusals shows.
    EXPECT_EQ(w.command("root", "/restart root"), http::ShortHeader());
    for (const char* nick : {"root", "gus"}) EXPECT_TRUE(w.streamOf(nick).waitForClose()) << nick;
    // The streams close while the restart is still going on, so their end does not mean that the
    // rooms are back. This waits for the first node to finish.
    w.live().server().waitControlIdle();
    const Heard heard = w.heard();
    EXPECT_EQ(heard.at("root"), Lines{text("沃岑|<font color=red>由于系统故障，重新启动服务器</font>")});
    EXPECT_EQ(heard.at("gus"), Lines{}) << "the notice goes to the sender's room only";

    // The other nodes restart when they hear of it.
    const auto restarted = [&w](std::size_t node) {
        // Waits for work already begun on the node, then looks for signs of a fresh load: running,
        // a single room, not locked. Before the restart the same node had two rooms, the lobby and
        // den, and a locked lobby, so the old state cannot pass for the new one.
        w.live(node).server().waitControlIdle();
        const engine::RoomStore& rooms = w.live(node).server().rooms();
        return rooms.isRunning() && rooms.roomList().size() == 1u && !rooms.roomList()[0].Locked;
    };
    const auto everyNode = [&] {
        for (std::size_t node = 0; node < w.nodeCount(); ++node)
            if (!restarted(node)) return false;
        return true;
    };
    // Another node may not have heard of the restart yet, and waiting for it to be idle would then
    // return at once; hence the polling. The pauses add up to at most 100 * 20 ms, two seconds.
    for (int i = 0; i < 100 && !everyNode(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Checks each node again with separate assertions, so that a poll that ran out ends in a
    // message naming the node and what was wrong with it.
    for (std::size_t node = 0; node < w.nodeCount(); ++node) {
        const engine::RoomStore& rooms = w.live(node).server().rooms();
        ASSERT_TRUE(rooms.isRunning()) << node;
        const std::vector<engine::RoomSummary> list = rooms.roomList();
        ASSERT_EQ(list.size(), 1u) << node << ": the chatter-made room is gone";
        EXPECT_EQ(list[0].ChannelName, kLobby);
        EXPECT_EQ(list[0].Topic, storedTopic);
        EXPECT_FALSE(list[0].Locked);
        EXPECT_EQ(list[0].memberCount, 0u);
    }

    EXPECT_TRUE(w.enter("ann", kLobby)) << "the ban is gone";
    // Entering used the push stream; this request shows that the listening port for pages answers
    // again after the restart as well.
    const std::string page = testing_support::httpExchange(w.live().listenPort(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page.substr(0, 200);
}

}  // namespace
