// One TDataMdl on a fresh database: an SQLite file or a PostgreSQL database, same tests for both.
#pragma once

#include <gtest/gtest.h>
#include <soci/soci.h>

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "engine/engine_view.h"
#include "store/data_module.h"
#include "store/db_schema.h"
#include "store/db_session.h"
#include "store/link_string.h"
#include "support/pg_test_database.h"
#include "support/temp_dir.h"

namespace store {
// Test names read Sqlite and Postgresql instead of a byte dump.
inline void PrintTo(DbBackend backend, std::ostream* out) {
    *out << (backend == DbBackend::Sqlite ? "Sqlite" : backend == DbBackend::Postgresql ? "Postgresql" : "Odbc");
}
}  // namespace store

namespace database_test {

// One message box as the module asked for it; the text is kept in the module's encoding and
// converted when a test compares it.
struct Box {
    base::MessageKind kind;
    std::string text;  // GBK
};

// Records what the database module shows.
class RecordingView : public engine::NullView {
public:
    void messageBox(base::MessageKind kind, const std::string& text) override {
        std::scoped_lock lock(m_mutex);
        m_boxes.push_back({kind, text});
    }
    void requestQuit() override {
        std::scoped_lock lock(m_mutex);
        ++m_quitRequests;
    }
    // Returns a copy, so a test can walk through the boxes without holding the lock while other
    // threads add more.
    std::vector<Box> boxes() const {
        std::scoped_lock lock(m_mutex);
        return m_boxes;
    }
    // Takes no lock itself: boxes() does, and locking the same std::mutex twice in one thread is
    // undefined behaviour.
    std::vector<std::string> boxTexts() const {
        std::vector<std::string> texts;
        for (const Box& box : boxes()) texts.push_back(base::gbkToUtf8(box.text));
        return texts;
    }
    int quitRequests() const {
        std::scoped_lock lock(m_mutex);
        return m_quitRequests;
    }
    void clear() {
        std::scoped_lock lock(m_mutex);
        m_boxes.clear();
        m_quitRequests = 0;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    std::vector<Box> m_boxes;
    int m_quitRequests = 0;
};

// The tests write Chinese text as UTF-8 literals; the module takes and gives GBK.
inline std::string gbk(std::string_view utf8) { return base::utf8ToGbk(utf8); }

// The result becomes part of a test name, where GoogleTest accepts only letters, digits and
// underscores.
inline const char* backendName(store::DbBackend backend) {
    switch (backend) {
        case store::DbBackend::Sqlite: return "Sqlite";
        case store::DbBackend::Postgresql: return "Postgresql";
        case store::DbBackend::Odbc: return "Odbc";
    }
    return "Unknown";
}

class DataModuleTest : public ::testing::TestWithParam<store::DbBackend> {
protected:
    // Builds the schema through a short-lived session, closed at the end of its block, and then
    // connects the module under test. Each test thus begins with empty tables of its own.
    void SetUp() override {
        if (GetParam() == store::DbBackend::Postgresql) {
            const auto server = testing_support::pgServerUrl();
            // GTEST_SKIP returns from SetUp and the test body is not run, so m_db stays null
            // without being used.
            if (!server)
                GTEST_SKIP() << "VELORIN_TEST_PG is not set; scripts/test starts a PostgreSQL server and sets it";
            m_pg.emplace(*server);
            m_linkString = m_pg->url();
            // UseAccess chooses the source: false takes the link string, true the file orlu.asa in
            // the home directory. It must agree with the database prepared here.
            m_cfg.UseAccess = false;
            soci::session sql;
            store::openSession(sql, *store::parseLinkString(m_linkString, ""));
            store::createSchema(sql);
        } else {
            m_cfg.UseAccess = true;
            soci::session sql;
            // The temporary directory is new, so the file has to be created; the other SQLite
            // session settings come from the target.
            store::openSession(sql, store::sqliteTarget(m_home.path() / "orlu.asa"), store::FileMode::CreateIfMissing);
            store::createSchema(sql);
        }
        m_db = makeModule();
        ASSERT_TRUE(m_db->ConnectDb()) << testing::PrintToString(m_view.boxTexts());
        // Boxes shown while connecting are dropped, since tests compare the whole list.
        m_view.clear();
    }

    // The callbacks capture this and read the settings when called, so a module must not outlive
    // the fixture. A test may make a second one beside m_db; both then share the view and the
    // error list.
    std::unique_ptr<store::TDataMdl> makeModule() {
        auto db = std::make_unique<store::TDataMdl>(
            engine::noticesOn(m_view), [this] { return m_cfg; }, [this] { return m_linkString; }, [this] { return m_home.path(); });
        db->setErrorReporter([this](const std::string& line) {
            // Tests call the module from several threads, so lines may arrive at the same time.
            std::scoped_lock lock(m_errorMutex);
            m_errors.push_back(line);
        });
        return db;
    }

    // The first column of the first row, GBK; nothing for no row or NULL.
    std::optional<std::string> cell(const std::string& select, const store::DbParams& params = {}) {
        const auto result = m_db->OpenQuery(select, params);
        if (!result || result->rows.empty() || result->rows[0].empty()) return std::nullopt;
        return result->rows[0][0];
    }

    // A failed query gives -1, which no real count equals. The table name is pasted into the SQL,
    // so pass a fixed name.
    long long count(const std::string& table) {
        const auto text = cell("SELECT COUNT(*) FROM " + table);
        return text ? std::stoll(*text) : -1;
    }

    // Without an oplist the column gets NULL, which differs from an empty list.
    void addChannel(const std::string& name, const std::optional<std::string>& oplist = std::nullopt) {
        store::DbParams params{name};
        if (oplist) params.emplace_back(*oplist);
        else params.emplace_back(nullptr);
        // A failed ASSERT leaves just this helper; the test that called it runs on.
        ASSERT_TRUE(m_db->ExecSql("INSERT INTO channeldata (channelname, oplist) VALUES (:name, :oplist)", params));
    }

    // A user whose pwd is kept as plain text, as older databases hold them.
    void addPlainUser(const std::string& name, const std::string& password) {
        ASSERT_TRUE(m_db->ExecSql("INSERT INTO userdata (nickname, pwd) VALUES (:name, :pwd)", {name, password}));
    }

    testing_support::TempDir m_home;
    std::optional<testing_support::PgTestDatabase> m_pg;
    RecordingView m_view;
    store::ChatServerCfg m_cfg;
    std::string m_linkString;
    std::mutex m_errorMutex;
    std::vector<std::string> m_errors;
    // Declared last and so destroyed first: the module closes its connections while the view, the
    // settings, the error list, the test database and the directory still exist.
    std::unique_ptr<store::TDataMdl> m_db;
};

}  // namespace database_test
