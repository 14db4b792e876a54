/*
 * Shows and changes the stored settings from the shell. The verb table picks a handler, which
 * hands its words and the streams on to show, set or setLinkString. Fields of the record are
 * listed with their member pointers, and visitors print or parse a field by the type of its
 * member. Changing a field reads the whole record, alters one member and writes the record back; a
 * value kept beside the record is written singly, after a read that gives a first run its chance.
 * A failed write returns 1 and bad input returns 2.
 */
#include "cli/config_command.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <optional>
#include <string_view>
#include <variant>

#include "base/date_time.h"
#include "base/gbk.h"
#include "cli/notice_printer.h"
#include "cli/verb_table.h"
#include "store/chat_server_cfg.h"
#include "store/settings.h"

namespace cli {
namespace {

using store::ChatServerCfg;
using store::ReadConfig;
using store::ReadRegString;
using store::SettingsStore;
using store::WriteConfig;
using store::WriteRegString;
using store::userSettings;

using Member = std::variant<std::string ChatServerCfg::*, bool ChatServerCfg::*, std::int32_t ChatServerCfg::*,
                            base::DateTime ChatServerCfg::*>;

// The type of the member pointer decides how a value is shown and parsed. isPort matters for
// integers alone, where it lowers the upper limit from 2147483647 to 65535.
struct Field {
    std::string_view name;
    Member member;
    bool isPort = false;
};

// This order is the order of config show and of the list in the unknown-field message. Names must
// differ in more than letter case, because findField stops at the first match.
const Field kFields[] = {
    {"LocalIp", &ChatServerCfg::LocalIp},
    {"GuestName", &ChatServerCfg::GuestName},
    {"HtmlPath", &ChatServerCfg::HtmlPath},
    {"Version", &ChatServerCfg::Version},
    {"Description", &ChatServerCfg::Description},
    {"AutoStart", &ChatServerCfg::AutoStart},
    {"MinimizeToTray", &ChatServerCfg::MinimizeToTray},
    {"LogLogon", &ChatServerCfg::LogLogon},
    {"LogSysRun", &ChatServerCfg::LogSysRun},
    {"LogOp", &ChatServerCfg::LogOp},
    {"LogChat", &ChatServerCfg::LogChat},
    {"UseAccess", &ChatServerCfg::UseAccess},
    {"AllowCreateSysOp", &ChatServerCfg::AllowCreateSysOp},
    {"AllowCreateChannel", &ChatServerCfg::AllowCreateChannel},
    {"LsnPort", &ChatServerCfg::LsnPort, true},
    {"SndPort", &ChatServerCfg::SndPort, true},
    {"MaxChannels", &ChatServerCfg::MaxChannels},
    {"MaxOnline", &ChatServerCfg::MaxOnline},
    {"MaxRoomUsers", &ChatServerCfg::MaxRoomUsers},
    {"FirstRunTime", &ChatServerCfg::FirstRunTime},
};

// String values of the store beside the record; shown with the default an empty one stands for.
struct StringValue {
    std::string_view name;
    std::string_view fallback;
};

const StringValue kStringValues[] = {
    {"HomePage", "/"},
};

constexpr std::string_view kUsage =
    "usage: config show\n"
    "       config set FIELD VALUE        (FIELD is a field of the record or HomePage)\n"
    "       config set-link-string TEXT   (TEXT \"-\" reads one line from standard input)\n";

// Changes A to Z alone; the bytes of other characters pass through, and the locale plays no part.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Both sides are compared in lower case, so lsnport finds LsnPort. The pointer leads into a static
// table and stays valid; null means that no field has the name.
const Field* findField(std::string_view name) {
    const std::string wanted = lowerAscii(name);
    for (const Field& field : kFields)
        if (lowerAscii(field.name) == wanted) return &field;
    return nullptr;
}

const StringValue* findStringValue(std::string_view name) {
    const std::string wanted = lowerAscii(name);
    for (const StringValue& value : kStringValues)
        if (lowerAscii(value.name) == wanted) return &value;
    return nullptr;
}

// stored is GBK and needs converting, while fallback is printed as it stands: an empty HomePage
// shows as "/ (default)".
std::string showStringValue(const std::string& stored, const StringValue& value) {
    if (stored.empty()) return std::string(value.fallback) + " (default)";
    return base::gbkToUtf8(stored);
}

std::string showValue(const ChatServerCfg& cfg, const Field& field) {
    struct Show {
        const ChatServerCfg& cfg;
        std::string operator()(std::string ChatServerCfg::*m) const { return base::gbkToUtf8(cfg.*m); }
        std::string operator()(bool ChatServerCfg::*m) const { return cfg.*m ? "true" : "false"; }
        std::string operator()(std::int32_t ChatServerCfg::*m) const { return std::to_string(cfg.*m); }
        std::string operator()(base::DateTime ChatServerCfg::*m) const {
            return base::formatDateTime(cfg.*m) + " (" + base::formatGeneral(cfg.*m) + ")";
        }
    };
    // The visit picks the overload for the pointer type held in the field. A type added to Member
    // needs an overload here and in applyValue, or the code does not compile.
    return std::visit(Show{cfg}, field.member);
}

template <typename T>
std::optional<T> parseNumber(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The number must take up the whole text: "80" gives 80, while "80x", " 80", "+80", an empty
    // text or a number too large for T gives nothing.
    if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
    return value;
}

// Changes one field of cfg; on a bad value says why in problem and changes nothing.
bool applyValue(ChatServerCfg& cfg, const Field& field, const std::string& value, std::string& problem) {
    struct Apply {
        ChatServerCfg& cfg;
        const Field& field;
        const std::string& value;
        std::string& problem;

        bool operator()(std::string ChatServerCfg::*m) const {
            const std::string gbk = base::utf8ToGbk(value);
            // The round trip is the check. A character that GBK lacks, or a malformed byte, does
            // not come back the same, so the text is refused instead of being stored altered.
            if (base::gbkToUtf8(gbk) != value) {
                problem = "the text is not UTF-8 or holds characters that GBK lacks";
                return false;
            }
            // The limit counts bytes after conversion, not characters; a Chinese character takes
            // two bytes in GBK.
            if (gbk.size() > base::kShortStringMax) {
                problem = "the text is " + std::to_string(gbk.size()) + " bytes in GBK, at most " +
                          std::to_string(base::kShortStringMax) + " fit";
                return false;
            }
            cfg.*m = gbk;
            return true;
        }
        bool operator()(bool ChatServerCfg::*m) const {
            // Lower case first, so that ON and True are accepted too.
            const std::string word = lowerAscii(value);
            if (word == "1" || word == "true" || word == "on") {
                cfg.*m = true;
            } else if (word == "0" || word == "false" || word == "off") {
                cfg.*m = false;
            } else {
                problem = "expected 0/1, true/false or on/off";
                return false;
            }
            return true;
        }
        bool operator()(std::int32_t ChatServerCfg::*m) const {
            // Parsing into a wider type lets 2147483648 be read and then refused by the range
            // test, which also makes the cast below lossless. For a port, 65535 passes and 65536
            // does not.
            const long long high = field.isPort ? 65535 : std::numeric_limits<std::int32_t>::max();
            const auto number = parseNumber<long long>(value);
            if (!number || *number < 0 || *number > high) {
                problem = "expected a whole number from 0 to " + std::to_string(high);
                return false;
            }
            cfg.*m = static_cast<std::int32_t>(*number);
            return true;
        }
        bool operator()(base::DateTime ChatServerCfg::*m) const {
            const auto number = parseNumber<double>(value);
            // from_chars reads "inf" and "nan" as valid doubles, so the finite test is what keeps
            // them out of the record.
            if (!number || !std::isfinite(*number)) {
                problem = "expected a number of days since 1899-12-30";
                return false;
            }
            cfg.*m = *number;
            return true;
        }
    };
    return std::visit(Apply{cfg, field, value, problem}, field.member);
}

int show(std::ostream& out, std::ostream& err) {
    const SettingsStore settings = userSettings();
    // Notices go to err, so that out carries nothing but the name = value lines.
    const ChatServerCfg cfg = ReadConfig(settings, noticesTo(err));
    for (const Field& field : kFields) out << field.name << " = " << showValue(cfg, field) << '\n';
    for (const StringValue& value : kStringValues)
        out << value.name << " = " << showStringValue(ReadRegString(settings, std::string(value.name)), value) << '\n';
    // The connection text holds a password; say only whether there is one.
    const bool hasLink = !ReadRegString(settings, "linkString").empty();
    out << "linkString = " << (hasLink ? "(set)" : "(not set)") << '\n';
    return 0;
}

// Stores a value that lives beside the record. The text is checked before the settings are opened,
// so a bad one returns 2 and leaves them untouched.
int setString(const StringValue& target, const std::string& value, std::ostream& out, std::ostream& err) {
    const std::string gbk = base::utf8ToGbk(value);
    if (base::gbkToUtf8(gbk) != value) {
        err << "config set " << target.name << ": bad value \"" << value
            << "\": the text is not UTF-8 or holds characters that GBK lacks\n";
        return 2;
    }
    const SettingsStore settings = userSettings();
    // Writing the value makes the key; run first run before, or it would never run.
    ReadConfig(settings, noticesTo(err));
    if (!WriteRegString(settings, std::string(target.name), gbk)) {
        err << "config set " << target.name << ": cannot write the settings in " << settings.dir().string() << '\n';
        return 1;
    }
    // Printed through the same function as config show, so setting HomePage to an empty text
    // answers with the default that it stands for.
    out << target.name << " = " << showStringValue(gbk, target) << '\n';
    return 0;
}

// A field of the record is looked for first, then a value beside it; a name found in neither is
// answered with the full list of choices.
int set(const std::string& name, const std::string& value, std::ostream& out, std::ostream& err) {
    const Field* field = findField(name);
    if (field == nullptr) {
        if (const StringValue* string = findStringValue(name)) return setString(*string, value, out, err);
        err << "config set: unknown field \"" << name << "\"; fields are:";
        for (const Field& f : kFields) err << ' ' << f.name;
        for (const StringValue& v : kStringValues) err << ' ' << v.name;
        err << '\n';
        return 2;
    }
    // Checked on a scratch record first, so that a bad value never triggers a first run.
    ChatServerCfg scratch;
    std::string problem;
    if (!applyValue(scratch, *field, value, problem)) {
        err << "config set " << field->name << ": bad value \"" << value << "\": " << problem << '\n';
        return 2;
    }

    const SettingsStore settings = userSettings();
    // The record is read and written as a whole, so this read is what preserves the fields that
    // the command does not name.
    ChatServerCfg cfg = ReadConfig(settings, noticesTo(err));
    // The result needs no test: the same value passed on the scratch record, and the checks depend
    // on the value and the field, not on what cfg holds.
    applyValue(cfg, *field, value, problem);
    if (!WriteConfig(settings, cfg)) {
        err << "config set " << field->name << ": cannot write the settings in " << settings.dir().string() << '\n';
        return 1;
    }
    // Shows the value as it was parsed, so config set LogOp ON answers "LogOp = true".
    out << field->name << " = " << showValue(cfg, *field) << '\n';
    return 0;
}

// text is taken by value because "-" is replaced by the line read from in.
int setLinkString(std::string text, std::istream& in, std::ostream& out, std::ostream& err) {
    if (text == "-") {
        // End of input counts as an empty line; the text is passed on to be stored either way.
        if (!std::getline(in, text)) text.clear();
        // getline removes just the newline, so a line ending in CR LF would leave a carriage
        // return at the end of the stored text.
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    const SettingsStore settings = userSettings();
    // Writing the value makes the key; run first run before, or it would never run.
    ReadConfig(settings, noticesTo(err));
    if (!WriteRegString(settings, "linkString", text)) {
        err << "config set-link-string: cannot write the settings in " << settings.dir().string() << '\n';
        return 1;
    }
    // Unlike set, this does not repeat the value, which may hold a password.
    out << "linkString stored (encrypted)\n";
    return 0;
}

// Joins the three streams into the single context object that a verb handler receives. It holds
// references, so the streams must outlive the call.
struct ConfigStreams {
    std::istream& in;
    std::ostream& out;
    std::ostream& err;
};

int showVerb(ConfigStreams& s, const Args&) { return show(s.out, s.err); }
// The indexing relies on the words = 2 of this verb's row in kConfigVerbs; change the two
// together.
int setVerb(ConfigStreams& s, const Args& args) { return set(args.words[0], args.words[1], s.out, s.err); }
int setLinkStringVerb(ConfigStreams& s, const Args& args) { return setLinkString(args.words[0], s.in, s.out, s.err); }
// Help that was asked for goes to out with status 0, whereas the usage after a mistake goes to err
// with status 2.
int helpVerb(ConfigStreams& s, const Args&) {
    s.out << kUsage;
    return 0;
}

// Any misfit is answered with the whole usage.
constexpr VerbRow<ConfigStreams> kConfigVerbs[] = {
    {"show", {}, &showVerb},
    {"set", {.words = 2}, &setVerb},
    {"set-link-string", {.words = 1}, &setLinkStringVerb},
    {"help", {}, &helpVerb},
    {"--help", {}, &helpVerb},
};

}  // namespace

int runConfigCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                     std::ostream& err) {
    const std::string verb = args.empty() ? "" : args[0];
    ConfigStreams streams{in, out, err};
    try {
        // Without arguments the range starts at begin() + 0, which equals end(), so the word list
        // is empty; a step of 1 would go past the end. With "set LogOp 1" the verb is "set" and
        // the words are "LogOp" and "1".
        return runVerb<ConfigStreams>(kConfigVerbs, verb, {args.begin() + (args.empty() ? 0 : 1), args.end()}, streams);
    } catch (const UsageError&) {
        err << kUsage;
        return 2;
    }
}

int runConfigCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return runConfigCommand(args, std::cin, out, err);
}

}  // namespace cli
