// The "room" verbs.
#include <string_view>

#include "base/room_flags.h"
#include "cli/admin_verbs.h"

namespace cli {
namespace {

using store::AdminResult;
using store::RoomEdit;
using store::RoomPermissions;

int roomList(AdminSession& s, const Args&) {
    // connect has already printed its failure line, so the status is simply passed on.
    if (const int failed = s.connect()) return failed;
    const auto names = s.ops().roomNames();
    if (!names) return s.fail("the rooms cannot be read");
    // The headings are the first row of the table, so with no rooms they are printed alone.
    std::vector<std::vector<std::string>> rows{{"NAME", "MAX", "OWNER", "OPERATORS", "TOPIC"}};
    for (const std::string& name : *names) {
        const auto r = s.ops().room(name);
        if (!r) continue;  // deleted in between
        rows.push_back({utf8(r->name), std::to_string(r->maxUsers), utf8(r->owner), utf8(r->oplist), utf8(r->topic)});
    }
    printTable(s.out(), rows);
    return 0;
}

int roomShow(AdminSession& s, const Args& args) {
    const std::string& shown = args.words[0];
    // Converted before connecting, so that a name GBK lacks is refused without a database. shown
    // keeps the UTF-8 text for the messages.
    const std::string name = s.gbk(shown, "the name");
    if (const int failed = s.connect()) return failed;
    const auto r = s.ops().room(name);
    if (!r) return s.fail("there is no room named " + shown);
    std::vector<std::pair<std::string, std::string>> fields{
        {"name", utf8(r->name)}, {"owner", utf8(r->owner)},         {"ops", utf8(r->oplist)},
        {"topic", utf8(r->topic)}, {"max", std::to_string(r->maxUsers)}, {"created", r->created}};
    // Permissions follow the fixed fields in the order of kShownPermissions, each read through the
    // member pointer of its entry.
    for (const base::RoomPermission* p : base::kShownPermissions)
        fields.emplace_back(std::string(p->shellName), r->permissions.*p->flag ? "1" : "0");
    printFields(s.out(), fields);
    return 0;
}

int roomAdd(AdminSession& s, const Args& args) {
    const std::string& name = args.words[0];
    const std::string gbkName = s.gbk(name, "the name");
    // --topic is dereferenced without a test, so it must be a mandatory option by the time this
    // runs; a missing --ops counts as an empty list.
    const std::string gbkTopic = s.gbk(*args.option("--topic"), "the topic");
    const std::string gbkOps = s.gbk(args.option("--ops").value_or(""), "the operators");
    if (const int failed = s.connect()) return failed;
    const long long maxUsers = s.maxRoomUsers();
    // An Empty result does not tell which text was empty, so that is worked out here: the name if
    // it is empty, otherwise the topic.
    const int status =
        s.outcome(s.ops().addRoom(gbkName, gbkTopic, gbkOps, maxUsers), "room", name, "room " + name + " added",
                  gbkName.empty() ? "the name" : "the topic");
    if (status == 0) s.warnUnregistered(gbkOps);
    return status;
}

// A permission is changed in a copy of the room's flags, another field in a RoomEdit filled from
// the stored room, so whatever is not named keeps its value. The field's name and a permission's
// value are checked before connecting.
int roomSet(AdminSession& s, const Args& args) {
    const std::vector<std::string>& rest = args.words;
    const std::string name = s.gbk(rest[0], "the name");
    const std::string field = lowerAscii(rest[1]);
    const std::string value = s.gbk(rest[2], "the value");
    const base::RoomPermission* permission = nullptr;
    // A permission is found by its shell name, with or without "pmt" in front, in any letter case.
    for (const base::RoomPermission* p : base::kShownPermissions)
        if (field == lowerAscii(p->shellName) || field == "pmt" + lowerAscii(p->shellName)) permission = p;
    const bool isEdit = field == "name" || field == "owner" || field == "ops" || field == "topic" || field == "max";
    if (!permission && !isEdit) throw UsageError("unknown field \"" + rest[1] + "\"");
    // Compared as text, so "01" and "true" are refused.
    if (permission && value != "0" && value != "1") throw UsageError("a permission is 1 or 0");
    if (const int failed = s.connect()) return failed;
    const auto r = s.ops().room(name);
    if (!r) return s.fail("there is no room named " + rest[0]);
    const std::string done = "room " + rest[0] + ": " + rest[1] + " = " + rest[2];
    if (permission) {
        RoomPermissions permissions = r->permissions;
        // The arrow binds tighter than .*, so this sets the member of the copy that
        // permission->flag points to.
        permissions.*permission->flag = value == "1";
        return s.outcome(s.ops().setPermissions(name, permissions), "room", rest[0], done);
    }
    // Starts as the room stands, and one text is then replaced: "max 50" sends the old name,
    // owner, operators and topic with "50". The maximum stays text here, so judging it is left to
    // changeRoom.
    RoomEdit edit{r->name, r->owner, r->oplist, r->topic, std::to_string(r->maxUsers)};
    if (field == "name") edit.name = value;
    if (field == "owner") edit.owner = value;
    if (field == "ops") edit.oplist = value;
    if (field == "topic") edit.topic = value;
    if (field == "max") edit.maxUsers = value;
    const long long maxRoomUsers = s.maxRoomUsers();
    const AdminResult result = s.ops().changeRoom(name, edit, maxRoomUsers);
    // A clash comes from the new name, so the message gives rest[2]; outcome below is handed the
    // old name.
    if (result == AdminResult::Duplicate) return s.fail("a room named " + rest[2] + " exists already");
    if (result == AdminResult::TooMany)
        throw UsageError("the maximum is above MaxRoomUsers of the settings, " + std::to_string(maxRoomUsers));
    // Can be null, which must not be added to a std::string; "name" takes its place.
    const char* empty = store::emptyRoomField(edit);
    const int status = s.outcome(result, "room", rest[0], done, std::string("the ") + (empty ? empty : "name"));
    if (status == 0 && field == "ops") s.warnUnregistered(value);
    return status;
}

// Unlike show and set, this looks up no room first: whatever deleteRoom returns is worded by
// outcome.
int roomDelete(AdminSession& s, const Args& args) {
    const std::string& shown = args.words[0];
    const std::string name = s.gbk(shown, "the name");
    if (const int failed = s.connect()) return failed;
    return s.outcome(s.ops().deleteRoom(name), "room", shown, "room " + shown + " deleted");
}

constexpr Option kRoomAddOptions[] = {{"--topic", true}, {"--ops", false}};

// Handlers index args.words without testing its size, so each count here must match what its
// handler reads; roomSet, for one, reads three.
constexpr AdminVerb kRoomVerbs[] = {
    {"list", {}, &roomList},
    {"show", {.words = 1}, &roomShow},
    {"add", {.words = 1, .options = kRoomAddOptions, .wordName = "the room's name"}, &roomAdd},
    {"set", {.words = 3}, &roomSet},
    {"delete", {.words = 1}, &roomDelete},
};

}  // namespace

VerbFamily<AdminSession> roomVerbs() { return kRoomVerbs; }

}  // namespace cli
