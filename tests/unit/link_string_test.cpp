// Which database a stored connection text names, and the text each backend is given.
#include <gtest/gtest.h>

#include "store/link_string.h"

namespace {

using store::DbBackend;

constexpr const char* kDriver = "ODBC Driver 18 for SQL Server";

TEST(LinkStringTest, ChoosesTheBackendAndBuildsItsText) {
    struct Case {
        const char* what;
        const char* text;
        DbBackend backend;
        const char* connectString;
        const char* password;
    };
    const Case cases[] = {
        {"settings dialog, SQL Server",
         "Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=sa;Initial Catalog= chat ;"
         "Data Source=db.example",
         DbBackend::Odbc, "Driver={ODBC Driver 18 for SQL Server};Server=db.example;Database=chat;UID=sa;PWD=pw", "pw"},
        {"keys in any case, instance name, quoted password holding ; and }",
         "provider=SQLNCLI11;data source=HOST\\SQLEXPRESS,1433;USER ID=sa;password=\"a;b}c\";Initial Catalog=chat",
         DbBackend::Odbc, "Driver={ODBC Driver 18 for SQL Server};Server=HOST\\SQLEXPRESS,1433;Database=chat;UID=sa;PWD={a;b}}c}",
         "a;b}c"},
        {"integrated security, no password",
         "Provider=MSOLEDBSQL;Data Source=h;Initial Catalog=c;Integrated Security=SSPI", DbBackend::Odbc,
         "Driver={ODBC Driver 18 for SQL Server};Server=h;Database=c;Trusted_Connection=yes", ""},
        {"PostgreSQL URI gets a connect timeout", "postgresql://velorin:pw@127.0.0.1:5433/chat", DbBackend::Postgresql,
         "postgresql://velorin:pw@127.0.0.1:5433/chat?connect_timeout=5", "pw"},
        {"postgres:// with a query keeps it", "  postgres://u@h/d?sslmode=require  ", DbBackend::Postgresql,
         "postgres://u@h/d?sslmode=require&connect_timeout=5", ""},
        {"a timeout of its own stays", "postgresql://u@h/d?connect_timeout=20", DbBackend::Postgresql,
         "postgresql://u@h/d?connect_timeout=20", ""},
        {"PostgreSQL keys become a URI, every part encoded",
         "Provider=PostgreSQL;Host=db.example;Port=5433;Database=chat room;User ID=velo rin;Password=p@ss w'rd=;",
         DbBackend::Postgresql,
         "postgresql://velo%20rin:p%40ss%20w%27rd%3D@db.example:5433/chat%20room?connect_timeout=5", "p@ss w'rd="},
        {"PostgreSQL keys, OLE DB spellings and an IPv6 host",
         "Provider=PostgreSQL.1;Data Source=::1;Initial Catalog=chat;SSL Mode=require", DbBackend::Postgresql,
         "postgresql://[::1]/chat?connect_timeout=5&sslmode=require", ""},
        {"raw ODBC driver text stands as it is", "Driver={FreeTDS};Server=h;UID=sa;PWD=pw;TDS_Version=7.4",
         DbBackend::Odbc, "Driver={FreeTDS};Server=h;UID=sa;PWD=pw;TDS_Version=7.4", "pw"},
        {"raw ODBC DSN", "DSN=velorin;UID=sa;PWD=pw", DbBackend::Odbc, "DSN=velorin;UID=sa;PWD=pw", "pw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto target = store::parseLinkString(c.text, kDriver);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->backend, c.backend);
        EXPECT_EQ(target->connectString, c.connectString);
        EXPECT_EQ(target->password, c.password);
    }
}

TEST(LinkStringTest, RefusesWhatItCannotOpen) {
    for (const char* text : {"", "   ", "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\orlu.asa",
                             "Server=h;Database=d", "no pairs at all", "Provider=SQLOLEDB;Password=\"unclosed",
                             "mysql://u@h/d"})
        EXPECT_FALSE(store::parseLinkString(text, kDriver)) << text;
}

TEST(LinkStringTest, TheConfiguredDriverIsUsed) {
    const auto target = store::parseLinkString("Provider=SQLOLEDB;Data Source=h", "FreeTDS");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->connectString, "Driver={FreeTDS};Server=h");
}

TEST(LinkStringTest, MessagesLoseThePassword) {
    const auto target = store::parseLinkString("Provider=PostgreSQL;Host=h;User ID=u;Password=se cret", kDriver);
    ASSERT_TRUE(target);
    EXPECT_EQ(store::withoutSecret("bad se cret, bad se%20cret", *target), "bad ***, bad ***");
    EXPECT_EQ(store::withoutSecret("failed at " + target->connectString, *target), "failed at ***");
}

}  // namespace
