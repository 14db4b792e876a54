// Every command family on arbitrary requests against a live state in memory: a few
// rooms with chatters on stand-in streams and a database in memory. No crash, no
// undefined behaviour, and the state stays whole: every chatter is found in exactly
// the room it is listed in, no room holds more than its limit, and every line queued on
// a stream is one whole push line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/gbk.h"
#include "commands/prase_action.h"
#include "support/command_world.h"

namespace {

using testing_support::CommandWorld;
using testing_support::FakeStream;

void check(bool ok) {
    if (!ok) std::abort();
}

const char* const kRooms[] = {"lobby", "hall", "attic"};
struct Seat {
    const char* room;
    const char* nick;
    const char* tag;
    bool verified;
};
const Seat kSeats[] = {
    {"lobby", "ann", "tann", true}, {"lobby", "bob", "tbob", false}, {"lobby", "cat", "tcat", true},
    {"hall", "dan", "tdan", true},  {"hall", "eve", "teve", false},
};
// Words the table knows, so that short inputs reach every family; the input may still
// name anything else.
const char* const kWords[] = {"/msg", "/kick", "/ban", "/unban", "/listban", "/topic", "/lock", "/unlock",
                              "/op", "/unop", "/broadcast", "/setsysop", "/setop", "/restart", "/register",
                              "/userlist", "/login", "/getfile", "/nick", "/join", "/list", "/channellist",
                              "/whois", "/invite", "/filter", "/unfilter", "/filterlist", "/ver", "/stat"};
const char* const kExtraNames[] = {"whisper", "color", "face", "act", "password", "password2", "nickname",
                                   "file", "topic", "ip", "text", "room"};

struct World {
    CommandWorld world;
    std::vector<std::shared_ptr<FakeStream>> streams;
    int restarts = 0;

    World() {
        // Small rooms, so that moves meet the limit: the hall is full with dan and eve,
        // the attic takes one.
        world.addRoom("lobby");
        world.addRoom("hall", true, true, 2);
        world.addRoom("attic", true, true, 1);
        for (const Seat& seat : kSeats) streams.push_back(world.join(seat.room, seat.nick, seat.tag, seat.verified));
        world.state.Addop("lobby", "ann");
        world.db.users["ann"] = {"secret", true};
        world.db.users["dan"] = {"pw", false};
        for (const char* name : {"login.htm", "register.htm", "index.htm", "channellist.htm", "style.css"})
            world.writeTemplate(name, std::string("<html>") + name + "</html>");
    }

    commands::ServerParts parts() {
        auto server = world.parts();
        server.requestRestart = [this] { ++restarts; };
        return server;
    }
};

// The state a fresh world starts from; long runs would otherwise kick and ban everyone.
World& world(bool fresh) {
    static std::unique_ptr<World> current;
    if (!current || fresh) {
        current.reset();
        current = std::make_unique<World>();
    }
    return *current;
}

std::string tagAt(std::uint8_t pick) {
    const std::size_t n = sizeof kSeats / sizeof kSeats[0];
    if (pick % (n + 2) < n) return kSeats[pick % (n + 2)].tag;
    return pick % (n + 2) == n ? "" : "tnobody";
}

// The page names an addressee by the public id the lists show; a usertag in its place
// must reach nobody.
std::string addresseeAt(std::uint8_t pick) {
    const std::size_t n = sizeof kSeats / sizeof kSeats[0];
    if (pick % (2 * n + 1) < n) return std::string("id-") + kSeats[pick % (2 * n + 1)].nick;
    return tagAt(pick);
}

// One script call whose string literal nothing in the message can end early: read as
// the browser reads GBK, every quote is escaped, and no '<' or line break is left raw.
bool wholePushLine(std::string_view line) {
    constexpr std::string_view start = "<script language=\"javascript\">top.praseaction('";
    constexpr std::string_view end = "')</script>\r";
    if (line.size() < start.size() + end.size() || line.substr(0, start.size()) != start ||
        line.substr(line.size() - end.size()) != end)
        return false;
    const std::string_view body = line.substr(start.size(), line.size() - start.size() - end.size());
    for (std::size_t i = 0; i < body.size();) {
        if (base::gbkCharLength(body, i) == 2) {
            i += 2;
            continue;
        }
        const char c = body[i++];
        if (c == '\\') {
            if (i == body.size()) return false;
            ++i;
        } else if (c == '\'' || c == '<' || c == '\r' || c == '\n') {
            return false;
        }
    }
    return true;
}

// A command only moves chatters (no stream opens here): whoever arrived in a room that
// the size rule closed to moves must be an operator of it.
void checkArrivals(const std::vector<engine::Channel>& before, const std::vector<engine::Channel>& after) {
    for (const auto& room : after) {
        const auto was = std::find_if(before.begin(), before.end(),
                                      [&](const engine::Channel& r) { return r.ChannelName == room.ChannelName; });
        if (was == before.end() || engine::roomTakesAnother(*was, engine::Arrival::Move)) continue;
        for (const auto& user : room.Users) {
            const bool wasThere = std::any_of(was->Users.begin(), was->Users.end(),
                                              [&](const engine::UserInfo& u) { return u.UserTag == user.UserTag; });
            check(wasThere || user.IsOp);
        }
    }
}

void checkWhole(World& w) {
    for (const auto& room : w.world.state.snapshot()) {
        for (const auto& user : room.Users) {
            check(w.world.state.FindUserByTag(room.ChannelName, user.UserTag).NickName == user.NickName);
        }
    }
    // One queued piece may hold several push lines (a move's "init" and user list); each
    // ends with the one CR, which never occurs inside a line.
    for (const auto& stream : w.streams) {
        for (const auto& piece : stream->lines()) {
            check(!piece.empty() && piece.back() == '\r');
            for (std::size_t start = 0; start < piece.size();) {
                const std::size_t end = piece.find('\r', start) + 1;
                check(wholePushLine(std::string_view(piece).substr(start, end - start)));
                start = end;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    static unsigned runs = 0;
    World& w = world(++runs % 64 == 0);

    const std::uint8_t mode = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data + 4), size - 4);
    std::string params;
    if (mode & 1) {
        // The prologue itself: the bytes are the request's parameters as they came.
        params = std::string(rest);
    } else {
        // Lines: the action's text after a known word, then name<TAB>value pairs.
        std::vector<std::pair<std::string, std::string>> values;
        const auto lineEnd = rest.find('\n');
        const std::string_view text = rest.substr(0, lineEnd);
        const std::string word = kWords[(mode >> 1) % (sizeof kWords / sizeof kWords[0])];
        values.emplace_back("action", (mode & 0x80) ? std::string(text) : word + " " + std::string(text));
        values.emplace_back("usertag", tagAt(data[1]));
        values.emplace_back("tousertag", addresseeAt(data[2]));
        values.emplace_back("channel", data[3] % 4 < 3 ? kRooms[data[3] % 4] : "nowhere");
        values.emplace_back("user", "ann");
        std::string_view more = lineEnd == std::string_view::npos ? std::string_view{} : rest.substr(lineEnd + 1);
        for (int i = 0; !more.empty() && i < 8; ++i) {
            const auto end = more.find('\n');
            const std::string_view pair = more.substr(0, end);
            const auto tab = pair.find('\t');
            const std::string name = tab == std::string_view::npos
                                         ? kExtraNames[i % (sizeof kExtraNames / sizeof kExtraNames[0])]
                                         : std::string(pair.substr(0, tab));
            values.emplace_back(name, std::string(tab == std::string_view::npos ? pair : pair.substr(tab + 1)));
            more = end == std::string_view::npos ? std::string_view{} : more.substr(end + 1);
        }
        params = testing_support::formParams(values);
    }

    testing_support::RecordingConnection connection("10.1.2.3");
    const std::vector<engine::Channel> before = w.world.state.snapshot();
    commands::PraseAction(w.parts(), connection, params);
    checkArrivals(before, w.world.state.snapshot());
    checkWhole(w);
    return 0;
}
