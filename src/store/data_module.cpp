/*
 * Runs the chat program's database operations over SOCI, on SQLite, PostgreSQL or ODBC. ConnectDb
 * picks the target, opens a complete set of sessions and publishes it behind a shared pointer. An
 * operation then enters guarded, copies that pointer, borrows one session through a Lease, and
 * runs its statement either through runStatement and runQuery or with directly bound variables.
 * Texts pass through toDb on the way in and fromDb on the way out. Failures surface as exceptions
 * inside guarded, which reports them and returns the operation's failure value. The name copy in
 * m_foldedNames is shared by registration and look-alike checks.
 */
#include "store/data_module.h"

#include <soci/soci.h>

#include <array>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/gbk.h"
#include "base/metrics.h"
#include "base/name_fold.h"
#include "store/db_session.h"
#include "store/db_texts.h"
#include "store/log_texts.h"
#include "store/db_time.h"
#include "store/link_string.h"
#include "store/oplist.h"
#include "store/password_hash.h"

namespace store {
namespace {

// Looked for in the program directory when UseAccess is set.
constexpr const char* kDatabaseFile = "orlu.asa";
// Sizes the main pool for PostgreSQL and ODBC, but the reader pool for SQLite.
constexpr std::size_t kServerPoolSize = 4;
// How late a user registered by another program (the shell, another server) is seen as
// a name whose look-alikes are refused.
constexpr auto kFoldedNamesMaxAge = std::chrono::seconds(30);

// A GBK text with bytes that do not convert exactly: it cannot be stored or matched.
struct UnconvertibleText : std::runtime_error {
    UnconvertibleText() : std::runtime_error("text does not convert to UTF-8 exactly") {}
};

// Converts there and back and throws unless the same bytes return. Inside guarded that exception
// becomes the plain failure answer, with no error report.
std::string toDb(std::string_view gbk) {
    std::string utf8 = base::gbkToUtf8(gbk);
    if (base::utf8ToGbk(utf8) != gbk) throw UnconvertibleText();
    return utf8;
}

std::string fromDb(std::string_view utf8) { return base::utf8ToGbk(utf8); }

// Counts one password check and its time, however the check ends.
class PasswordCheckTimer {
public:
    PasswordCheckTimer() = default;
    PasswordCheckTimer(const PasswordCheckTimer&) = delete;
    PasswordCheckTimer& operator=(const PasswordCheckTimer&) = delete;
    // Being a destructor, this also runs on early returns and when an exception passes through.
    ~PasswordCheckTimer() {
        const auto spent = std::chrono::steady_clock::now() - m_started;
        base::metrics().passwordChecks.add();
        base::metrics().passwordCheckMicros.add(
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(spent).count()));
    }

private:
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
};

// Owns the values a statement reads through its use() bindings; must outlive the statement.
class BoundValues {
public:
    // Values are bound by position, so params must stand in the order in which the placeholders
    // appear in the statement; the placeholder names do not matter here.
    void bind(soci::statement& st, const DbParams& params) {
        for (const DbValue& param : params) std::visit([&](const auto& v) { bindOne(st, v); }, param.storage());
    }

private:
    soci::indicator& indicator(soci::indicator value) { return m_indicators.emplace_back(value); }

    // A null still needs a variable to bind, so an empty text serves as one and the indicator
    // marks it as null.
    void bindOne(soci::statement& st, std::monostate) {
        st.exchange(soci::use(m_texts.emplace_back(), indicator(soci::i_null)));
    }
    void bindOne(soci::statement& st, const std::string& text) {
        st.exchange(soci::use(m_texts.emplace_back(toDb(text)), indicator(soci::i_ok)));
    }
    void bindOne(soci::statement& st, long long number) {
        st.exchange(soci::use(m_integers.emplace_back(number), indicator(soci::i_ok)));
    }
    // Flags travel as the integers 1 and 0, through the long long overload.
    void bindOne(soci::statement& st, bool flag) { bindOne(st, flag ? 1LL : 0LL); }
    void bindOne(soci::statement& st, double number) {
        st.exchange(soci::use(m_reals.emplace_back(number), indicator(soci::i_ok)));
    }
    void bindOne(soci::statement& st, DbDate date) {
        st.exchange(soci::use(m_times.emplace_back(toDbTime(date.value)), indicator(soci::i_ok)));
    }

    // SOCI keeps references to these elements until the statement runs. A deque leaves its
    // elements in place when it grows at the end; a vector would move them and leave earlier
    // bindings dangling.
    std::deque<std::string> m_texts;
    std::deque<long long> m_integers;
    std::deque<double> m_reals;
    std::deque<std::tm> m_times;
    std::deque<soci::indicator> m_indicators;
};

// Turns a cell of whatever type the driver reports into GBK text. Null, blob and XML cells all
// come back as nothing, so a caller cannot tell them apart.
std::optional<std::string> cellText(const soci::row& row, std::size_t column) {
    if (row.get_indicator(column) == soci::i_null) return std::nullopt;
    switch (row.get_properties(column).get_data_type()) {
        case soci::dt_string: return fromDb(row.get<std::string>(column));
        case soci::dt_double: return base::formatGeneral(row.get<double>(column));
        case soci::dt_integer: return std::to_string(row.get<int>(column));
        case soci::dt_long_long: return std::to_string(row.get<long long>(column));
        case soci::dt_unsigned_long_long: return std::to_string(row.get<unsigned long long>(column));
        case soci::dt_date: return base::formatDateTime(fromDbTime(row.get<std::tm>(column)));
        case soci::dt_blob:
        case soci::dt_xml: return std::nullopt;
    }
    return std::nullopt;
}

template <class T>
T valueOr(const T& value, soci::indicator ind, T missing = T()) {
    // The bound variable means something only when the indicator is i_ok; for a null it may hold
    // anything, such as the value of an earlier row.
    return ind == soci::i_ok ? value : missing;
}

}  // namespace

struct TDataMdl::Connection {
    // A reader count of zero leaves readers null, and forReading then falls back to the main pool.
    Connection(DbBackend kind, std::size_t size, std::size_t readerCount)
        : backend(kind), pool(size), readers(readerCount > 0 ? std::make_unique<soci::connection_pool>(readerCount) : nullptr) {}
    DbBackend backend;
    soci::connection_pool pool;
    // SQLite writes through one session (several would meet in its lock and sleep in its
    // busy wait); its readers do not block one another, so the lookups of every stream
    // opening run side by side on sessions of their own.
    std::unique_ptr<soci::connection_pool> readers;
    soci::connection_pool& forReading() { return readers ? *readers : pool; }
};

// One session of the pool, held for one operation. Keeps the pool alive while held,
// so a reconnect in between cannot pull it away.
class TDataMdl::Lease {
public:
    enum class Use { Any, ReadOnly };
    // Waits for a free session if all are taken. Code that already holds a Lease should not take
    // another from the same pool: with SQLite's single writing session it would wait for itself.
    explicit Lease(std::shared_ptr<Connection> connection, Use use = Use::Any)
        : m_connection(std::move(connection)),
          sql(use == Use::ReadOnly ? m_connection->forReading() : m_connection->pool) {
        // A server that went away and came back leaves every pooled session dead; each
        // is opened again when next used, so no restart is needed. (For PostgreSQL the
        // check sends an empty command; SQLite is always connected.) A failed attempt
        // throws, bounded by the connect time-out, and the operation fails as it would.
        if (!sql.is_connected()) sql.reconnect();
    }
    DbBackend backend() const { return m_connection->backend; }

private:
    // Must stay declared before sql. The session is taken from the pool this pointer holds, and on
    // destruction it goes back to that pool before the pointer lets go of it.
    std::shared_ptr<Connection> m_connection;

public:
    soci::session sql;
};

// Only stores the callbacks; no database is opened until ConnectDb is called.
TDataMdl::TDataMdl(NoticeSink notices, ConfigReader readConfig, LinkStringReader readLinkString,
                   ProgramDir programDir)
    : m_notices(std::move(notices)),
      m_readConfig(std::move(readConfig)),
      m_readLinkString(std::move(readLinkString)),
      m_programDir(std::move(programDir)),
      m_foldedNames(kFoldedNamesMaxAge) {}

TDataMdl::~TDataMdl() = default;

// Assigned without the mutex, so set the reporter before other threads start operations.
void TDataMdl::setErrorReporter(ErrorReporter reporter) { m_reportError = std::move(reporter); }

// Hands out a copy of the pointer, so the lock is held only for a moment and not while a statement
// runs. With no connection it throws, which guarded turns into a reported failure.
std::shared_ptr<TDataMdl::Connection> TDataMdl::connection() const {
    std::scoped_lock lock(m_mutex);
    if (!m_connection) throw std::runtime_error(log_texts::kNotConnected);
    return m_connection;
}

void TDataMdl::closeConnection() {
    // Declared outside the locked block so that the sessions, if this was the last reference, are
    // closed after the mutex is released.
    std::shared_ptr<Connection> old;
    {
        std::scoped_lock lock(m_mutex);
        old = std::move(m_connection);
    }
    // Closes here, or when the last operation still holding it ends.
}

std::optional<DbBackend> TDataMdl::backend() const {
    std::scoped_lock lock(m_mutex);
    if (!m_connection) return std::nullopt;
    return m_connection->backend;
}

// The failure is counted even when no reporter is set. The message is treated as UTF-8 and
// converted to GBK for the log.
void TDataMdl::report(const char* operation, const std::string& message) const {
    base::metrics().databaseErrors.add();
    if (m_reportError) m_reportError(std::string(operation) + db_texts::kFailedSuffix + fromDb(message));
}

namespace {

// SOCI ends its message with the values bound to the statement; one of them may be a
// password or its hash, so the log keeps the reason and the statement, not the values.
std::string withoutBoundValues(std::string message) {
    // For a message ending in "UPDATE t" with :pwd="x", the cut falls just after the quote that
    // closes the statement, so the values go and the statement stays. A message without this mark
    // is returned unchanged.
    const std::size_t values = message.rfind("\" with :");
    if (values != std::string::npos) message.erase(values + 1);
    return message;
}

}  // namespace

// Runs fn and returns its result, or onFailure if it throws. The caller therefore cannot tell a
// false answer from a failed one. UnconvertibleText must be caught first: it is a runtime_error,
// and the next handler would report it as a database fault.
template <class Result, class Fn>
Result TDataMdl::guarded(const char* operation, Result onFailure, Fn&& fn) const {
    try {
        return fn();
    } catch (const UnconvertibleText&) {
        // Not a fault of the database: such a text simply matches nothing.
    } catch (const std::exception& e) {
        report(operation, withoutBoundValues(e.what()));
    } catch (...) {
        report(operation, log_texts::kUnknownFailure);
    }
    return onFailure;
}

// Values are declared before the statement so that they are destroyed after it. The bindings have
// to be in place before define_and_bind, and execute(true) is what carries the statement out.
// Returns the number of rows affected.
long long TDataMdl::runStatement(Lease& lease, const std::string& statement, const DbParams& params) {
    BoundValues values;
    soci::statement st(lease.sql);
    values.bind(st, params);
    st.alloc();
    st.prepare(toDb(statement));
    st.define_and_bind();
    st.execute(true);
    return st.get_affected_rows();
}

// Reads at most maxRows rows as optional texts. The same row object is refilled by each fetch, so
// its cells are copied out before the next one. Both values and row must outlive the statement,
// hence the order of the declarations.
QueryResult TDataMdl::runQuery(Lease& lease, const std::string& select, const DbParams& params,
                               std::size_t maxRows) {
    BoundValues values;
    soci::row row;
    soci::statement st(lease.sql);
    values.bind(st, params);
    st.exchange(soci::into(row));
    st.alloc();
    st.prepare(toDb(select));
    st.define_and_bind();
    // Already fetches the first row, so the loop below stores before it fetches again.
    bool gotData = st.execute(true);

    QueryResult result;
    for (std::size_t i = 0; i < row.size(); ++i) result.columns.push_back(fromDb(row.get_properties(i).get_name()));
    while (gotData && result.rows.size() < maxRows) {
        QueryResult::Row cells;
        cells.reserve(row.size());
        for (std::size_t i = 0; i < row.size(); ++i) cells.push_back(cellText(row, i));
        result.rows.push_back(std::move(cells));
        // With maxRows 1 the first row fills the result and no second fetch is made.
        if (result.rows.size() < maxRows) gotData = st.fetch();
    }
    return result;
}

bool TDataMdl::ConnectDb() {
    // Lives outside the try block so that the handler can use it to strip the secret from the
    // error message.
    std::optional<DbTarget> target;
    try {
        const ChatServerCfg cfg = m_readConfig();
        if (cfg.UseAccess) {
            const std::filesystem::path file = m_programDir() / kDatabaseFile;
            std::error_code ec;
            // The error_code form does not throw; a path that cannot be examined counts as
            // missing. The notice does not end the attempt, which goes on with the same path.
            if (!std::filesystem::exists(file, ec)) {
                tell(m_notices, StoreNotice::MissingDatabase);
            }
            target = sqliteTarget(file);
        } else {
            target = parseLinkString(base::gbkToUtf8(m_readLinkString()), odbcDriverName());
        }
        // The old connection is dropped before the new one is tried, so a failed attempt leaves
        // the module unconnected. If reading the settings or the link string throws, this point is
        // not reached and the old connection stays.
        closeConnection();
        if (!target) throw std::runtime_error(log_texts::kLinkNotUnderstood);
        auto fresh = openConnection(*target);
        // The copied names belong to the previous database and must not answer for the new one.
        m_foldedNames.forget();
        // Locked only now: opening the sessions may take long, and operations need this mutex to
        // learn whether there is a connection.
        std::scoped_lock lock(m_mutex);
        m_connection = std::move(fresh);
        return true;
    } catch (const std::exception& e) {
        report("ConnectDb", target ? withoutSecret(e.what(), *target) : std::string(e.what()));
    } catch (...) {
        report("ConnectDb", log_texts::kUnknownFailure);
    }
    tell(m_notices, StoreNotice::ConnectFailed);
    return false;
}

// A statement that runs but changes no row gives false, just as a failed one does.
bool TDataMdl::ExecSql(const std::string& statement, const DbParams& params) {
    return guarded("ExecSql", false, [&] {
        Lease lease(connection());
        return runStatement(lease, statement, params) > 0;
    });
}

bool TDataMdl::HasRows(const std::string& select, const DbParams& params) {
    return guarded("HasRows", false, [&] {
        Lease lease(connection());
        // One row is enough to answer, so the query stops after the first.
        return !runQuery(lease, select, params, 1).rows.empty();
    });
}

std::optional<QueryResult> TDataMdl::OpenQuery(const std::string& select, const DbParams& params) {
    auto result = guarded("OpenQuery", std::optional<QueryResult>(), [&] {
        Lease lease(connection());
        // The largest size_t serves as no limit. A select that finds nothing still returns a
        // result, with an empty row list; nothing is returned only on failure.
        return std::optional<QueryResult>(runQuery(lease, select, params, static_cast<std::size_t>(-1)));
    });
    if (!result) tell(m_notices, StoreNotice::BadStatement);
    return result;
}

bool TDataMdl::UserExists(const std::string& nickname) {
    return guarded("UserExists", false, [&] {
        // Asked at every stream opening: bound directly, without a described row.
        const std::string name = toDb(nickname);
        // On SQLite this uses a reader session and so does not wait for the single writing one.
        Lease lease(connection(), Lease::Use::ReadOnly);
        int found = 0;
        soci::indicator ind = soci::i_null;
        lease.sql << "SELECT 1 FROM userdata WHERE nickname = :nickname", soci::use(name), soci::into(found, ind);
        // Whether a row came back is the whole answer; the selected 1 is bound only because the
        // select needs a target.
        return lease.sql.got_data();
    });
}

bool TDataMdl::CheckPassword(const std::string& nickname, const std::string& password) {
    // Stands outside guarded, so the measured time includes waiting for a session, and checks of
    // unknown names or failed ones are counted too.
    const PasswordCheckTimer timer;
    return guarded("CheckPassword", false, [&] {
        std::string stored;
        {
            Lease lease(connection());
            const std::string name = toDb(nickname);
            soci::indicator ind = soci::i_null;
            lease.sql << "SELECT pwd FROM userdata WHERE nickname = :nickname", soci::use(name),
                soci::into(stored, ind);
            if (!lease.sql.got_data()) return false;
            if (ind != soci::i_ok) stored.clear();
        }
        // The connection is free again before the slow part.
        if (isPasswordHash(stored)) return verifyPassword(stored, password);
        return verifyPassword(stored, toDb(password));
    });
}

// The flag is part of the condition, so an unknown user, a null isop and a failed query all give
// false.
bool TDataMdl::IsSystemOp(const std::string& nickname) {
    return guarded("IsSystemOp", false, [&] {
        Lease lease(connection());
        return !runQuery(lease, "SELECT 1 FROM userdata WHERE nickname = :nickname AND isop = :isop",
                         {nickname, true}, 1)
                    .rows.empty();
    });
}

// False also when no user has this name, since no row is changed.
bool TDataMdl::SetSysOp(const std::string& nickname, bool isOp) {
    return guarded("SetSysOp", false, [&] {
        Lease lease(connection());
        return runStatement(lease, "UPDATE userdata SET isop = :isop WHERE nickname = :nickname", {isOp, nickname}) > 0;
    });
}

bool TDataMdl::AddUser(const std::string& nickname, const std::string& password, const std::string& ip) {
    return guarded("AddUser", false, [&] {
        // Called only for the exception they may throw; binding converts the texts again later.
        toDb(nickname);  // a name that cannot be stored is refused before the costly hash
        toDb(ip);
        const std::optional<std::string> stored = hashPassword(password);
        if (!stored) throw std::runtime_error("the password cannot be hashed");
        // Taken after hashing, so no session is held during the slow step.
        Lease lease(connection());
        const bool added = runStatement(lease, "INSERT INTO userdata (nickname, pwd, ip) VALUES (:nickname, :pwd, :ip)",
                                        {nickname, *stored, ip}) > 0;
        // Added only after the insert succeeded; a refused name must not block its look-alikes.
        if (added) m_foldedNames.add(nickname);
        return added;
    });
}

void TDataMdl::noteUserAdded(const std::string& nickname) { m_foldedNames.add(nickname); }

// Finds a registered name that folds to the same form as nickname, and returns it as it is
// registered. The loader is handed to m_foldedNames, which calls it when its copy needs reading. A
// hit counts only if UserExists confirms it, so names deleted since the copy was made are passed
// over.
std::optional<std::string> TDataMdl::RegisteredNameFolding(const std::string& nickname) {
    const auto loadNames = [this] {
        // The loader has its own guarded, so a failed read is reported and gives nothing instead
        // of an empty list, which would look like a table without users.
        return guarded("RegisteredNameFolding", std::optional<std::vector<std::string>>(), [&] {
            Lease lease(connection());
            std::vector<std::string> names;
            const QueryResult all =
                runQuery(lease, "SELECT nickname FROM userdata", {}, static_cast<std::size_t>(-1));
            names.reserve(all.rows.size());
            // Rows with a null nickname are left out.
            for (const auto& row : all.rows)
                if (!row.empty() && row[0]) names.push_back(*row[0]);
            return std::optional<std::vector<std::string>>(std::move(names));
        });
    };
    // No connection held while the copy is searched; each hit is one indexed question.
    for (const std::string& name : m_foldedNames.namesFolding(base::foldName(nickname), loadNames))
        if (UserExists(name)) return name;
    return std::nullopt;
}

// Looks through the operator list of each row with this channel name and stops at the first that
// holds the user. Null lists are skipped.
bool TDataMdl::IsRoomOp(const std::string& nickname, const std::string& channelName) {
    return guarded("IsRoomOp", false, [&] {
        if (nickname.empty()) return false;
        // Compared in the database's text, so a name that does not convert exactly matches nothing;
        // whole names only, or bob would be an operator wherever bobby is one.
        const std::string name = toDb(nickname);
        const std::string room = toDb(channelName);
        Lease lease(connection());
        std::string oplist;
        soci::indicator ind = soci::i_null;
        soci::statement st = (lease.sql.prepare << "SELECT oplist FROM channeldata WHERE channelname = :channelname",
                              soci::use(room), soci::into(oplist, ind));
        // Unlike execute(true) elsewhere, this fetches nothing, so the loop begins with a fetch.
        st.execute();
        while (st.fetch())
            if (ind == soci::i_ok && oplistHas(oplist, name)) return true;
        return false;
    });
}

bool TDataMdl::AddRoomOp(const std::string& nickname, const std::string& channelName) {
    return guarded("AddRoomOp", false, [&] {
        // A "#" inside the name would split into other names when the list is loaded.
        if (nickname.empty() || nickname.find('#') != std::string::npos) return false;
        // Asked before the Lease below, because UserExists takes a session itself. On PostgreSQL
        // and ODBC both would come from the same pool, and enough threads holding one while
        // waiting for a second would block each other.
        if (!UserExists(nickname)) return false;
        Lease lease(connection());
        // One statement, so that two appointments at once cannot lose one another.
        const std::string append = lease.backend() == DbBackend::Odbc ? "COALESCE(oplist, '') + :entry"
                                                                                 : "COALESCE(oplist, '') || :entry";
        // Each entry ends with #, so adding bob to amy# gives amy#bob#, and to an empty or null
        // list bob#.
        return runStatement(lease, "UPDATE channeldata SET oplist = " + append + " WHERE channelname = :channelname",
                            {nickname + "#", channelName}) > 0;
    });
}

// Stamps the user's last entry with the current time and address; false if the name is not
// registered.
bool TDataMdl::RecordEntry(const std::string& nickname, const std::string& ip) {
    return guarded("RecordEntry", false, [&] {
        Lease lease(connection());
        return runStatement(lease, "UPDATE userdata SET lastlogontime = :now, ip = :ip WHERE nickname = :nickname",
                            {DbDate{base::now()}, ip, nickname}) > 0;
    });
}

bool TDataMdl::AddPoints(const std::string& nickname, base::DateTime joinTime) {
    return guarded("AddPoints", false, [&] {
        // A DateTime counts days, so half an hour is about 0.0208, times 24 times 60 gives 30
        // minutes.
        const double minutes = (base::now() - joinTime) * 24 * 60;
        // Written as a negation so that a NaN is refused along with stays of a minute or less and
        // join times in the future.
        if (!(minutes > 1)) return false;
        Lease lease(connection());
        // COALESCE lets a user whose points are still null start from 0; null plus a number would
        // stay null.
        return runStatement(lease, "UPDATE userdata SET point = COALESCE(point, 0) + :minutes WHERE nickname = :nickname",
                            {minutes, nickname}) > 0;
    });
}

// Returns the rooms in a stable order where the backend allows it. An empty table gives the notice
// NoRooms and nothing; a failure also gives nothing but without that notice, as guarded has
// reported it.
std::optional<std::vector<ChannelRow>> TDataMdl::OpenChannels() {
    auto rows = guarded("OpenChannels", std::optional<std::vector<ChannelRow>>(), [&] {
        Lease lease(connection());
        // Database order is the order of insertion.
        const char* order = "";
        switch (lease.backend()) {
            case DbBackend::Sqlite: order = " ORDER BY rowid"; break;
            case DbBackend::Postgresql: order = " ORDER BY id"; break;
            case DbBackend::Odbc: break;  // a table made elsewhere may have no id column
        }
        std::string name, topic, owner, oplist;
        // One slot for each permission column. The columns from permissionColumns, these slots and
        // RoomFlags::kOrder must agree in number and order, or rights would land on the wrong
        // flags.
        std::array<int, 9> pmt{};
        long long maxUsers = 0;
        std::tm created{};
        soci::indicator iName, iTopic, iOwner, iOplist, iMax, iCreated;
        std::array<soci::indicator, 9> iPmt{};
        // The text from permissionColumns follows oplist directly and so must bring its own
        // leading comma. The into list has to match the select column by column.
        soci::statement st =
            (lease.sql.prepare << "SELECT channelname, topic, owner, oplist" + base::permissionColumns() +
                                      ", MaxUserCount, CreateTime FROM channeldata" +
                                      order,
             soci::into(name, iName), soci::into(topic, iTopic), soci::into(owner, iOwner),
             soci::into(oplist, iOplist), soci::into(pmt[0], iPmt[0]), soci::into(pmt[1], iPmt[1]),
             soci::into(pmt[2], iPmt[2]), soci::into(pmt[3], iPmt[3]), soci::into(pmt[4], iPmt[4]),
             soci::into(pmt[5], iPmt[5]), soci::into(pmt[6], iPmt[6]), soci::into(pmt[7], iPmt[7]),
             soci::into(pmt[8], iPmt[8]), soci::into(maxUsers, iMax), soci::into(created, iCreated));
        st.execute();
        std::vector<ChannelRow> out;
        while (st.fetch()) {
            ChannelRow row;
            // The variables are reused for each fetch, so every column is checked against its
            // indicator. A null text becomes empty, a null number or time 0 and a null flag false.
            row.channelName = fromDb(valueOr(name, iName));
            row.topic = fromDb(valueOr(topic, iTopic));
            row.owner = fromDb(valueOr(owner, iOwner));
            row.oplist = fromDb(valueOr(oplist, iOplist));
            const auto flag = [&](std::size_t i) { return iPmt[i] == soci::i_ok && pmt[i] != 0; };
            for (std::size_t i = 0; i < base::RoomFlags::kOrder.size(); ++i) row.flags.*base::RoomFlags::kOrder[i] = flag(i);
            row.MaxUserCount = valueOr(maxUsers, iMax);
            row.CreateTime = iCreated == soci::i_ok ? fromDbTime(created) : 0;
            out.push_back(std::move(row));
        }
        return std::optional<std::vector<ChannelRow>>(std::move(out));
    });
    if (!rows) return std::nullopt;
    if (rows->empty()) {
        tell(m_notices, StoreNotice::NoRooms);
        return std::nullopt;
    }
    return rows;
}

// SQLite gets one main session and four readers, the other backends four main sessions and no
// reader pool. All are opened before the object is returned, so ConnectDb publishes only a
// complete connection; if one fails to open, the exception discards those already opened.
std::shared_ptr<TDataMdl::Connection> TDataMdl::openConnection(const DbTarget& target) {
    const bool sqlite = target.backend == DbBackend::Sqlite;
    const std::size_t size = sqlite ? 1 : kServerPoolSize;
    const std::size_t readers = sqlite ? kServerPoolSize : 0;
    auto connection = std::make_shared<Connection>(target.backend, size, readers);
    for (std::size_t i = 0; i < size; ++i) openSession(connection->pool.at(i), target);
    for (std::size_t i = 0; i < readers; ++i) openSession(connection->readers->at(i), target);
    return connection;
}

}  // namespace store
