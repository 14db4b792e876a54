// What the room, user and sysop verbs share: the streams, the database and the wording
// of an outcome.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/notice_printer.h"
#include "cli/verb_table.h"
#include "store/admin_ops.h"
#include "store/data_module.h"
#include "store/settings.h"

namespace cli {

class AdminSession {
public:
    // what is "family verb", the prefix of every failure line.
    AdminSession(std::istream& in, std::ostream& out, std::ostream& err, std::string what);
    AdminSession(const AdminSession&) = delete;
    AdminSession& operator=(const AdminSession&) = delete;

    std::ostream& out() { return m_out; }
    std::ostream& err() { return m_err; }
    const std::string& what() const { return m_what; }
    store::AdminOps& ops() { return m_ops; }
    // MaxRoomUsers of the stored settings.
    long long maxRoomUsers();

    // A UTF-8 argument as the database module takes it; a text GBK lacks is a usage error.
    std::string gbk(const std::string& text, const char* what) const;
    // 0 when connected, else the failure line's status.
    int connect();
    // The failure line; returns 1.
    int fail(const std::string& line);
    // Says the result: done on out, or the failure line, or a UsageError. empty names the
    // text that an Empty result found empty, so that a refusal names only what is wrong.
    int outcome(store::AdminResult result, const std::string& kind, const std::string& name, const std::string& done,
                const std::string& empty = "the name");
    // A new password, GBK.
    std::string password();
    // The change stands; the warning says what it will not do.
    void warnUnregistered(const std::string& oplist);

private:
    std::istream& m_in;
    std::ostream& m_out;
    std::ostream& m_err;
    std::string m_what;
    store::SettingsStore m_settings;
    std::unique_ptr<store::TDataMdl> m_db;
    store::AdminOps m_ops;
};

using AdminVerb = VerbRow<AdminSession>;

std::string utf8(const std::string& gbk);
std::string lowerAscii(std::string_view text);
// Columns padded for a terminal, where a GBK name takes a column per byte.
void printTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows);
void printFields(std::ostream& out, const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace cli
