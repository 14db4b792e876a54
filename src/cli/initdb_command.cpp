/*
 * Sets up the database from the shell. The arguments are read through before anything is created;
 * then initFile makes the embedded database in the program's folder, or initServer prepares the
 * tables on the server that a connection text names. Success is reported on out, refusals and
 * failures on err. An exception thrown while creating becomes status 1, and a refused request
 * returns 2.
 */
#include "cli/initdb_command.h"

#include <iostream>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "base/paths.h"
#include "store/db_session.h"
#include "store/link_string.h"

namespace cli {
namespace {

using store::DbBackend;
using store::DbTarget;

constexpr const char* kDatabaseFile = "orlu.asa";
constexpr std::string_view kRoomName = store::kSystemRoomName;

constexpr std::string_view kUsage =
    "usage: velorin-server initdb [--force]\n"
    "       velorin-server initdb --link-string TEXT|-\n"
    "  creates orlu.asa (tables userdata and channeldata, system room 大厅) in the program's folder,\n"
    "  or the tables on the database server that TEXT names (- reads TEXT from standard input)\n";

// The switch has no default label, so a compiler can warn when a backend is added; the last return
// serves values outside the listed ones.
const char* backendLabel(DbBackend backend) {
    switch (backend) {
        case DbBackend::Sqlite: return "SQLite";
        case DbBackend::Postgresql: return "PostgreSQL";
        case DbBackend::Odbc: return "ODBC";
    }
    return "";
}

int initFile(bool force, std::ostream& out, std::ostream& err) {
    const std::filesystem::path file = base::programDir() / kDatabaseFile;
    std::error_code ec;
    // An existing file is refused before anything is written, unless force is set. The error_code
    // form keeps a failing test from throwing, as this line stands outside the try block.
    if (std::filesystem::exists(file, ec) && !force) {
        err << "initdb: " << file.string()
            << " already exists; run initdb --force to replace it (its users and rooms are lost)\n";
        return 2;
    }
    try {
        store::createDatabaseFile(file);
    } catch (const std::exception& e) {
        err << "initdb: cannot create " << file.string() << ": " << e.what() << "\n";
        return 1;
    }
    out << "initdb: created " << file.string() << " with the tables userdata and channeldata and the system room "
        << kRoomName << "\n";
    return 0;
}

int initServer(const std::string& text, std::ostream& out, std::ostream& err) {
    const std::optional<DbTarget> target = store::parseLinkString(text, store::odbcDriverName());
    // A text that parses but names the embedded backend is refused too, since this path is for
    // servers. The order matters: target is dereferenced only once it is known to hold a value.
    if (!target || target->backend == DbBackend::Sqlite) {
        err << "initdb: the connection text is not understood (expected postgresql://..., "
               "Provider=PostgreSQL;..., Provider=SQLOLEDB...;..., Driver=... or DSN=...)\n";
        return 2;
    }
    try {
        // false means that the system room was there already; that is still a success, and just
        // the wording differs.
        const bool added = store::prepareServerDatabase(*target);
        out << "initdb: the tables userdata and channeldata are ready on the " << backendLabel(target->backend)
            << " database; " << (added ? "added the system room " : "the system room ") << kRoomName
            << (added ? "" : " was already there") << "\n";
        return 0;
    } catch (const std::exception& e) {
        // A driver's message can quote parts of the connection text, so it goes through
        // withoutSecret before it is printed.
        err << "initdb: cannot set up the " << backendLabel(target->backend)
            << " database: " << store::withoutSecret(e.what(), *target) << "\n";
        return 1;
    }
}

}  // namespace

int runInitDb(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    bool force = false;
    std::optional<std::string> linkString;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--force") {
            force = true;
        } else if (arg == "--link-string") {
            if (i + 1 >= args.size()) {
                err << "initdb: --link-string needs the connection text\n" << kUsage;
                return 2;
            }
            // The next word is taken whatever it looks like, so "--link-string --force" makes
            // "--force" the text. The increment keeps the loop from reading that word again as an
            // option.
            linkString = args[++i];
        } else if (arg == "--help" || arg == "-h") {
            out << kUsage;
            return 0;
        } else {
            err << "initdb: unknown argument " << arg << "\n" << kUsage;
            return 2;
        }
    }
    // Tested after the loop, so that the order of the two options makes no difference.
    if (force && linkString) {
        err << "initdb: --force applies to the embedded database only\n" << kUsage;
        return 2;
    }
    // The optional tells a missing option from an empty text; an empty text still goes to
    // initServer.
    if (!linkString) return initFile(force, out, err);

    std::string text = *linkString;
    if (text == "-") {
        std::getline(in, text);
        // Drops the carriage return of a CR LF line, which would otherwise become part of the
        // connection text.
        if (!text.empty() && text.back() == '\r') text.pop_back();
    }
    return initServer(text, out, err);
}

int runInitDb(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return runInitDb(args, std::cin, out, err);
}

}  // namespace cli
