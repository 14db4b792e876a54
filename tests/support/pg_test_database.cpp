/*
 * Creates a PostgreSQL database under a fresh name through a short session on the given server
 * URI, and drops it through another when the object goes. Both sessions connect to the database of
 * the server URI, because PostgreSQL refuses to drop the one a session is using. Tests reach the
 * new database through a URI that differs from the server's in the database name alone.
 */
#include "support/pg_test_database.h"

#include <soci/soci.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "store/db_session.h"
#include "store/link_string.h"

namespace testing_support {
namespace {

store::DbTarget serverTarget(const std::string& url) {
    const auto target = store::parseLinkString(url, "");
    if (!target || target->backend != store::DbBackend::Postgresql)
        throw std::runtime_error("VELORIN_TEST_PG is no PostgreSQL URI");
    return *target;
}

// postgresql://user@host:port/db?query with the database replaced.
std::string withDatabase(const std::string& url, const std::string& database) {
    const std::size_t authority = url.find("://");
    const std::size_t start = authority == std::string::npos ? 0 : authority + 3;
    const std::size_t slash = url.find('/', start);
    const std::size_t query = url.find('?', start);
    if (slash == std::string::npos || (query != std::string::npos && query < slash)) {
        const std::size_t at = query == std::string::npos ? url.size() : query;
        return url.substr(0, at) + "/" + database + url.substr(at);
    }
    const std::size_t end = query == std::string::npos ? url.size() : query;
    return url.substr(0, slash + 1) + database + url.substr(end);
}

// The PID keeps parallel test processes apart, the counter the databases of one process, and the
// random part leftovers of an earlier process with the same PID. Lower-case letters, digits and
// underscores need no quoting in SQL.
std::string uniqueName() {
    static std::atomic<int> counter{0};
    std::random_device random;
    return "velorin_t_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
           std::to_string(random() % 100000);
}

}  // namespace

std::optional<std::string> pgServerUrl() {
    const char* url = std::getenv("VELORIN_TEST_PG");
    if (url == nullptr || *url == '\0') return std::nullopt;
    return std::string(url);
}

// m_url is built from m_name, so the name must stay declared before it. PostgreSQL accepts an
// encoding other than the template's only from template0.
PgTestDatabase::PgTestDatabase(const std::string& serverUrl)
    : m_serverUrl(serverUrl), m_name(uniqueName()), m_url(withDatabase(serverUrl, m_name)) {
    soci::session sql;
    store::openSession(sql, serverTarget(m_serverUrl));
    // The name is made here, never taken from outside.
    sql << "CREATE DATABASE " + m_name + " ENCODING 'UTF8' TEMPLATE template0";
}

PgTestDatabase::~PgTestDatabase() {
    // An exception that leaves a destructor ends the process, so a failed drop is swallowed.
    try {
        soci::session sql;
        store::openSession(sql, serverTarget(m_serverUrl));
        // FORCE ends sessions still connected to the database; without it one open connection
        // would make the drop fail.
        sql << "DROP DATABASE IF EXISTS " + m_name + " WITH (FORCE)";
    } catch (...) {
        // The server goes away with the test run anyway.
    }
}

}  // namespace testing_support
