/*
 * Holds what the administration verbs share: the streams, the settings, the database and the
 * operations on it, with helpers for printing and for reporting results. Text arrives and leaves
 * as UTF-8 and is GBK beneath, so gbk() and utf8() stand at the border. Failures take two ways:
 * fail() prints one line and returns 1, while refused values are thrown as UsageError for the
 * caller to report.
 */
#include "cli/admin_session.h"

#include <algorithm>
#include <ostream>

#include "base/gbk.h"
#include "store/open_database.h"
#include "cli/terminal.h"

namespace cli {

using store::AdminResult;

std::string utf8(const std::string& gbk) { return base::gbkToUtf8(gbk); }

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

// A GBK name grows by a column per byte in a terminal: two for each Chinese character.
std::size_t columnsOf(const std::string& text) { return base::utf8ToGbk(text).size(); }

}  // namespace

// Works in two passes, as a column's width is known only after its last row. Rows may differ in
// length; widths grows to the longest.
void printTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (widths.size() <= i) widths.push_back(0);
            widths[i] = std::max(widths[i], columnsOf(row[i]));
        }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // A cell of 4 columns in a column 6 wide gets 6 - 4 + 2 = 4 blanks. The subtraction
            // cannot wrap, because widths holds the maximum of these same figures.
            if (i + 1 < row.size()) line += std::string(widths[i] - columnsOf(row[i]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << '\n';
    }
}

void printFields(std::ostream& out, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::size_t width = 0;
    for (const auto& [name, value] : fields) width = std::max(width, name.size());
    for (const auto& [name, value] : fields) out << name << ':' << std::string(width - name.size() + 2, ' ') << value << '\n';
}

// m_db is opened from m_settings and m_ops refers to *m_db, so the class must declare them in that
// order, whatever the order written here.
AdminSession::AdminSession(std::istream& in, std::ostream& out, std::ostream& err, std::string what)
    : m_in(in), m_out(out), m_err(err), m_what(std::move(what)), m_settings(store::userSettings()),
      m_db(store::openDatabase(m_settings, noticesTo(err))), m_ops(*m_db) {
    // The reporter captures this, so the session must stay at its address for as long as m_db may
    // report.
    m_db->setErrorReporter([this](const std::string& line) { m_err << utf8(line) << '\n'; });
}

long long AdminSession::maxRoomUsers() {
    return store::ReadConfig(m_settings).MaxRoomUsers;
}

std::string AdminSession::gbk(const std::string& text, const char* what) const {
    const std::string converted = base::utf8ToGbk(text);
    // The round trip finds losses: a character GBK lacks comes back as '?' and differs from the
    // input, so it is refused instead of being stored altered. A '?' that was typed comes back
    // equal and passes.
    if (base::gbkToUtf8(converted) != text)
        throw UsageError(std::string(what) + " \"" + text + "\" is not UTF-8 or holds characters that GBK lacks");
    return converted;
}

// The result is an exit code, so a verb can return it as it stands when it is not 0.
int AdminSession::connect() {
    return m_ops.ensureConnected() ? 0 : fail("cannot open the database (velorin-server config show tells which)");
}

int AdminSession::fail(const std::string& line) {
    m_err << m_what << ": " << line << '\n';
    return 1;
}

// Done gives 0; a missing entry, a duplicate or a database failure gives 1 through fail(). The
// other cases concern a refused value and throw, which runAdminCommand turns into 2. The name is
// printed unconverted, so it must come in UTF-8, and empty is the wording for the field that was
// left blank.
int AdminSession::outcome(AdminResult result, const std::string& kind, const std::string& name,
                          const std::string& done, const std::string& empty) {
    switch (result) {
        case AdminResult::Done: m_out << done << '\n'; return 0;
        case AdminResult::NotFound: return fail("there is no " + kind + " named " + name);
        case AdminResult::Duplicate: return fail("a " + kind + " named " + name + " exists already");
        case AdminResult::Failed: return fail("the database refused the change; nothing was changed");
        case AdminResult::BadName:
            throw UsageError("the name " + name + " holds a control character or one of < > & \" ' |");
        case AdminResult::Empty: throw UsageError(empty + " must not be empty");
        case AdminResult::NotANumber: throw UsageError("the maximum must be a whole number");
        case AdminResult::TooMany: throw UsageError("the maximum is above MaxRoomUsers of the settings");
        case AdminResult::TooLong:
            throw UsageError("the name " + name + " is too long: a user name has at most 20 characters, " +
                             "a room name at most 254 bytes");
    }
    return 1;
}

std::string AdminSession::password() { return gbk(readNewPassword(m_in, m_err), "the password"); }

// Prints one line for each name unregisteredOperators returns and gives no result, so the warning
// by itself stops no change.
void AdminSession::warnUnregistered(const std::string& oplist) {
    for (const std::string& name : m_ops.unregisteredOperators(oplist))
        m_err << m_what << ": warning: operator " << utf8(name)
              << " is not a registered user; the entry gives nobody any right until a user of that name is "
                 "registered\n";
}

}  // namespace cli
