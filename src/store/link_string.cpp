/*
 * Turns a configured connection text into a DbTarget that openSession can use. parseLinkString
 * passes a PostgreSQL URI on almost unchanged and splits other texts into pairs. The provider key,
 * or without one the first key, then decides whether an ODBC text is built, a PostgreSQL URI is
 * built or the text is taken over as ODBC. A password found on the way is also stored apart, so
 * that withoutSecret can mask it in messages. A text of no known form gives no target.
 */
#include "store/link_string.h"

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace store {
namespace {

constexpr std::string_view kDefaultOdbcDriver = "ODBC Driver 18 for SQL Server";
constexpr std::string_view kConnectTimeoutSeconds = "5";

using KeyValues = std::vector<std::pair<std::string, std::string>>;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Changes ASCII letters alone, whatever the locale, so the bytes of UTF-8 characters survive.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// substr stops at the end of text, so a text shorter than the prefix simply compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// OLE DB and ODBC texts: key=value pairs split by ';'. A value may be quoted with
// ' or " (the quote doubled inside), so that it can hold ';'.
std::optional<KeyValues> splitPairs(std::string_view text) {
    // Server=db1; Database='a;b''c' gives the pairs (server, db1) and (database, a;b'c): keys are
    // lowered, values keep their case.
    KeyValues pairs;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Skipping separators here allows doubled and trailing semicolons.
        if (text[pos] == ';' || isBlank(text[pos])) {
            ++pos;
            continue;
        }
        const std::size_t eq = text.find('=', pos);
        if (eq == std::string_view::npos) return std::nullopt;
        std::string key = lower(trim(text.substr(pos, eq - pos)));
        // A semicolon in the key means that an entry without '=' ran into the next, as in "a;b=1".
        // The whole text is refused, not just that entry.
        if (key.empty() || key.find(';') != std::string::npos) return std::nullopt;
        pos = eq + 1;
        while (pos < text.size() && isBlank(text[pos])) ++pos;

        std::string value;
        if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
            const char quote = text[pos++];
            bool closed = false;
            while (pos < text.size()) {
                if (text[pos] == quote) {
                    if (pos + 1 < text.size() && text[pos + 1] == quote) {
                        value += quote;
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    closed = true;
                    break;
                }
                value += text[pos++];
            }
            if (!closed) return std::nullopt;
            while (pos < text.size() && isBlank(text[pos])) ++pos;
            // Only blanks may stand between a closing quote and the next semicolon; 'a'b is
            // refused, not joined.
            if (pos < text.size() && text[pos] != ';') return std::nullopt;
        } else {
            // Without a further semicolon find returns npos, which min turns into the end of the
            // text.
            const std::size_t end = std::min(text.find(';', pos), text.size());
            value = std::string(trim(text.substr(pos, end - pos)));
            pos = end;
        }
        pairs.emplace_back(std::move(key), std::move(value));
    }
    return pairs;
}

// The first matching pair in the text wins, whatever the order of keys. A missing key and an empty
// value look the same to the caller.
std::string valueOf(const KeyValues& pairs, std::initializer_list<std::string_view> keys) {
    for (const auto& [key, value] : pairs)
        for (std::string_view wanted : keys)
            if (key == wanted) return value;
    return {};
}

bool hasKey(const KeyValues& pairs, std::string_view wanted) {
    return std::any_of(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == wanted; });
}

// Any other word counts as no, and so does an empty value. "sspi" is a way of saying yes to
// integrated security.
bool isTrue(std::string_view value) {
    const std::string v = lower(value);
    return v == "true" || v == "yes" || v == "sspi" || v == "1";
}

// Doubling keeps a closing brace in the value from ending the field: a}b becomes {a}}b}.
std::string braced(std::string_view value) {
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    out += '}';
    return out;
}

// ODBC values that could end or open a field go in braces, a closing brace doubled.
std::string odbcValue(std::string_view value) {
    // Blanks at either end also call for braces, since a reader of the text may trim them.
    const bool plain = value.find_first_of(";{}=") == std::string_view::npos && trim(value) == value;
    return plain ? std::string(value) : braced(value);
}

DbTarget sqlServerTarget(const KeyValues& pairs, std::string_view driver) {
    DbTarget target;
    target.backend = DbBackend::Odbc;
    std::string text = "Driver=" + braced(driver.empty() ? kDefaultOdbcDriver : driver);
    // Leaves out keys without a value, so that the driver's own defaults apply to them.
    const auto add = [&](std::string_view odbcKey, const std::string& value) {
        if (!value.empty()) text += ";" + std::string(odbcKey) + "=" + odbcValue(value);
    };
    add("Server", valueOf(pairs, {"data source", "server", "address", "addr"}));
    add("Database", valueOf(pairs, {"initial catalog", "database"}));
    add("UID", valueOf(pairs, {"user id", "uid", "user"}));
    target.password = valueOf(pairs, {"password", "pwd"});
    add("PWD", target.password);
    if (isTrue(valueOf(pairs, {"integrated security", "trusted_connection"}))) text += ";Trusted_Connection=yes";
    const std::string encrypt = valueOf(pairs, {"use encryption for data", "encrypt"});
    // Written only when the text names the setting; otherwise the driver decides.
    if (!encrypt.empty()) text += isTrue(encrypt) ? ";Encrypt=yes" : ";Encrypt=no";
    const std::string trust = valueOf(pairs, {"trust server certificate", "trustservercertificate"});
    if (!trust.empty()) text += isTrue(trust) ? ";TrustServerCertificate=yes" : ";TrustServerCertificate=no";
    target.connectString = std::move(text);
    return target;
}

// SOCI 4.0 re-splits a PostgreSQL text at blanks and at each first '=', so only a URI with
// every part percent-encoded reaches libpq intact; and it must hold an '=' (the query).
DbTarget postgresqlKeyValueTarget(const KeyValues& pairs) {
    DbTarget target;
    target.backend = DbBackend::Postgresql;
    std::string uri = "postgresql://";
    const std::string user = valueOf(pairs, {"user id", "uid", "user", "username"});
    target.password = valueOf(pairs, {"password", "pwd"});
    if (!user.empty() || !target.password.empty()) {
        uri += percentEncode(user);
        if (!target.password.empty()) uri += ":" + percentEncode(target.password);
        uri += "@";
    }
    const std::string host = valueOf(pairs, {"host", "server", "data source"});
    // A colon marks an IPv6 address, which needs brackets to keep its colons apart from the port:
    // ::1 becomes [::1].
    uri += host.find(':') != std::string::npos ? "[" + host + "]" : percentEncode(host);
    const std::string port = valueOf(pairs, {"port"});
    if (!port.empty()) uri += ":" + percentEncode(port);
    uri += "/" + percentEncode(valueOf(pairs, {"database", "initial catalog", "location"}));
    const std::string timeout = valueOf(pairs, {"timeout", "connect timeout", "connect_timeout"});
    // The timeout is always written, so the query exists and sslmode can follow with '&'.
    uri += "?connect_timeout=" + percentEncode(timeout.empty() ? std::string(kConnectTimeoutSeconds) : timeout);
    const std::string sslMode = valueOf(pairs, {"ssl mode", "sslmode"});
    if (!sslMode.empty()) uri += "&sslmode=" + percentEncode(sslMode);
    target.connectString = std::move(uri);
    return target;
}

DbTarget postgresqlUriTarget(std::string_view uri) {
    DbTarget target;
    target.backend = DbBackend::Postgresql;
    // Blanks and double quotes are not valid in a URI, and SOCI would split at them.
    for (char c : uri) {
        if (isBlank(c) || c == '"') target.connectString += percentEncode(std::string_view(&c, 1));
        else target.connectString += c;
    }

    // Positions are sought in uri, not in connectString, where encoded blanks have shifted them.
    const std::size_t query = uri.find('?');
    // Searching with the leading '?' or '&' keeps a longer parameter name that merely ends in
    // connect_timeout from matching.
    const bool hasTimeout = query != std::string_view::npos &&
                            (uri.find("?connect_timeout=", query) != std::string_view::npos ||
                             uri.find("&connect_timeout=", query) != std::string_view::npos);
    if (!hasTimeout) {
        target.connectString += query == std::string_view::npos ? '?' : '&';
        target.connectString += "connect_timeout=" + std::string(kConnectTimeoutSeconds);
    }

    // user:password@ between the scheme and the host.
    const std::size_t authority = uri.find("://") + 3;
    const std::size_t at = uri.find('@', authority);
    const std::size_t slash = uri.find('/', authority);
    if (at != std::string_view::npos && (slash == std::string_view::npos || at < slash)) {
        const std::size_t colon = uri.find(':', authority);
        if (colon != std::string_view::npos && colon < at) target.password = std::string(uri.substr(colon + 1, at - colon - 1));
    }
    return target;
}

}  // namespace

std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // char may be signed; without the cast a byte above 0x7F could give a negative index into
        // kHex. '@' is 0x40 and becomes %40.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string odbcDriverName() {
    const char* configured = std::getenv("VELORIN_ODBC_DRIVER");
    // A variable that is set but empty counts as not set.
    if (configured != nullptr && *configured != '\0') return configured;
    return std::string(kDefaultOdbcDriver);
}

std::optional<DbTarget> parseLinkString(std::string_view text, std::string_view odbcDriver) {
    text = trim(text);
    if (text.empty()) return std::nullopt;

    // Sixteen characters are enough for the longer scheme, which has thirteen, and spare lowering
    // the whole text.
    const std::string head = lower(text.substr(0, 16));
    if (startsWith(head, "postgresql://") || startsWith(head, "postgres://")) return postgresqlUriTarget(text);

    const auto pairs = splitPairs(text);
    if (!pairs || pairs->empty()) return std::nullopt;

    // A provider decides wherever it stands in the text, and an unknown one is refused without a
    // look at the first key.
    if (hasKey(*pairs, "provider")) {
        const std::string provider = lower(valueOf(*pairs, {"provider"}));
        if (startsWith(provider, "sqloledb") || startsWith(provider, "sqlncli") || startsWith(provider, "msoledbsql"))
            return sqlServerTarget(*pairs, odbcDriver);
        if (startsWith(provider, "postgres")) return postgresqlKeyValueTarget(*pairs);
        return std::nullopt;
    }

    // front() is valid because an empty list was refused above.
    const std::string& firstKey = pairs->front().first;
    if (firstKey == "driver" || firstKey == "dsn" || firstKey == "filedsn") {
        DbTarget target;
        target.backend = DbBackend::Odbc;
        // Handed over as written, apart from blanks at its ends; the pairs serve only to find the
        // password.
        target.connectString = std::string(text);
        target.password = valueOf(*pairs, {"pwd", "password"});
        return target;
    }
    return std::nullopt;
}

DbTarget sqliteTarget(const std::filesystem::path& file) {
    DbTarget target;
    target.backend = DbBackend::Sqlite;
    target.connectString = file.string();
    return target;
}

}  // namespace store
