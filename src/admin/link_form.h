// The connection text of a database server as the settings dialog builds, shows and
// reads it back. Texts are UTF-8, as the database module reads them.
#pragma once

#include <string>
#include <string_view>

namespace admin {

enum class ServerKind { SqlServer, Postgresql };

struct LinkForm {
    ServerKind kind = ServerKind::SqlServer;
    std::string address;
    std::string port;  // PostgreSQL only; empty for the server's default
    std::string user;
    std::string password;
    std::string database;
};

// Address, user, password and database are all given.
bool isComplete(const LinkForm& form);
// The port box: empty (the server's default) or a decimal number from 1 to 65535, so that
// a typing slip is told at once and not at the next start.
bool isPortText(std::string_view text);

// SQL Server: "Provider=SQLOLEDB.1;Password=…;Persist Security Info=True;User ID=…;Initial Catalog= …;Data Source=…";
// PostgreSQL: "Provider=PostgreSQL;Host=…;Port=…;Database=…;User ID=…;Password=…".
// Values go in as typed; one that could end its field (a ';', a quote, outer blanks) is
// quoted, so that what is typed is what connects and no value can add a field.
std::string buildLinkString(const LinkForm& form);

// The text with the value of every Password/PWD key (and the password of a URI) as "******".
std::string maskPassword(std::string_view linkString);

// The boxes for a stored text: its kind, address, port, user and database; never the password.
LinkForm linkFormOf(std::string_view linkString);

}  // namespace admin
