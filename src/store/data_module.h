// TDataMdl: the one way into the database, for the engine and the admin dialogs.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "store/chat_database.h"
#include "store/chat_server_cfg.h"
#include "store/db_target.h"
#include "store/db_value.h"
#include "store/folded_names.h"
#include "store/query_result.h"
#include "store/store_notice.h"

namespace store {

// Texts in and out are GBK; the database holds UTF-8. A GBK text that does not convert
// exactly (stray bytes) matches nothing and is never stored, so two different names can
// never meet as one. SQLite runs on one connection, one operation at a time; PostgreSQL
// and ODBC on a small pool, one session per operation. Password hashing runs with no
// connection held. Every operation catches everything and answers false or nothing.
class TDataMdl : public ChatDatabase {
public:
    using ConfigReader = std::function<ChatServerCfg()>;
    using LinkStringReader = std::function<std::string()>;
    using ProgramDir = std::function<std::filesystem::path()>;
    // Gets "<operation>函数异常:<message>" (GBK) for each failure; the message never holds
    // the connection text or a password.
    using ErrorReporter = std::function<void(const std::string&)>;

    // ConnectDb reads the settings afresh each time: UseAccess, and the stored linkString.
    // The notices go to whoever runs the program; the module shows nothing itself.
    TDataMdl(NoticeSink notices, ConfigReader readConfig, LinkStringReader readLinkString,
             ProgramDir programDir);
    ~TDataMdl() override;
    TDataMdl(const TDataMdl&) = delete;
    TDataMdl& operator=(const TDataMdl&) = delete;

    void setErrorReporter(ErrorReporter reporter);

    bool ConnectDb() override;
    std::optional<std::vector<ChannelRow>> OpenChannels() override;
    bool UserExists(const std::string& nickname) override;
    bool CheckPassword(const std::string& nickname, const std::string& password) override;
    bool IsSystemOp(const std::string& nickname) override;
    bool SetSysOp(const std::string& nickname, bool isOp) override;
    bool AddUser(const std::string& nickname, const std::string& password, const std::string& ip) override;
    // Asks an in-memory copy of the folded names, read afresh at most every half minute;
    // each name it offers is asked for once more, so a deleted user is never answered.
    std::optional<std::string> RegisteredNameFolding(const std::string& nickname) override;
    // A user that a caller's own statement inserted: its look-alikes are refused at once.
    void noteUserAdded(const std::string& nickname);
    bool IsRoomOp(const std::string& nickname, const std::string& channelName) override;
    bool AddRoomOp(const std::string& nickname, const std::string& channelName) override;
    bool RecordEntry(const std::string& nickname, const std::string& ip) override;
    bool AddPoints(const std::string& nickname, base::DateTime joinTime) override;

    // True when the statement changed at least one row.
    bool ExecSql(const std::string& statement, const DbParams& params = {});
    // True when the select returned at least one row.
    bool HasRows(const std::string& select, const DbParams& params = {});
    // Every row of the select; on failure the notice BadStatement and nothing.
    std::optional<QueryResult> OpenQuery(const std::string& select, const DbParams& params = {});

    // The backend of the open connection, for statements that differ between them.
    std::optional<DbBackend> backend() const;

private:
    struct Connection;
    class Lease;

    static std::shared_ptr<Connection> openConnection(const DbTarget& target);
    static long long runStatement(Lease& lease, const std::string& statement, const DbParams& params);
    static QueryResult runQuery(Lease& lease, const std::string& select, const DbParams& params,
                                std::size_t maxRows);

    std::shared_ptr<Connection> connection() const;
    void closeConnection();
    void report(const char* operation, const std::string& message) const;
    template <class Result, class Fn>
    Result guarded(const char* operation, Result onFailure, Fn&& fn) const;

    NoticeSink m_notices;
    ConfigReader m_readConfig;
    LinkStringReader m_readLinkString;
    ProgramDir m_programDir;
    ErrorReporter m_reportError;
    // Guards only the pointer; each operation keeps its own reference for as long as it runs.
    mutable std::mutex m_mutex;
    std::shared_ptr<Connection> m_connection;
    FoldedNames m_foldedNames;
};

}  // namespace store
