// A fresh PostgreSQL database for one test, on the server the test run provides.
#pragma once

#include <optional>
#include <string>

namespace testing_support {

// The server's connection text (a libpq URI) from VELORIN_TEST_PG, or nothing when unset.
std::optional<std::string> pgServerUrl();

// Creates an empty database with a name of its own; drops it again, connections and all.
class PgTestDatabase {
public:
    explicit PgTestDatabase(const std::string& serverUrl);
    ~PgTestDatabase();
    PgTestDatabase(const PgTestDatabase&) = delete;
    PgTestDatabase& operator=(const PgTestDatabase&) = delete;

    // The URI of the new database.
    const std::string& url() const { return m_url; }

private:
    std::string m_serverUrl;
    std::string m_name;
    std::string m_url;
};

}  // namespace testing_support
