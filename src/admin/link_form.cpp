#include "admin/link_form.h"

#include <optional>
#include <utility>
#include <vector>

namespace admin {
namespace {

constexpr std::string_view kMask = "******";

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool isPasswordKey(std::string_view key) {
    const std::string k = lower(trim(key));
    return k == "password" || k == "pwd";
}

// One field of a key=value text: where its value starts and ends (quotes included).
struct Field {
    std::size_t keyStart, eq, valueStart, valueEnd;
};

std::vector<Field> fieldsOf(std::string_view text) {
    std::vector<Field> fields;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == ';') {
            ++pos;
            continue;
        }
        const std::size_t eq = text.find('=', pos);
        if (eq == std::string_view::npos) break;
        std::size_t value = eq + 1;
        while (value < text.size() && text[value] == ' ') ++value;
        std::size_t end = value;
        if (end < text.size() && (text[end] == '"' || text[end] == '\'')) {
            const char quote = text[end++];
            while (end < text.size()) {
                if (text[end] == quote) {
                    if (end + 1 < text.size() && text[end + 1] == quote) {
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                ++end;
            }
            end = std::min(text.find(';', end), text.size());
        } else {
            end = std::min(text.find(';', value), text.size());
        }
        fields.push_back({pos, eq, value, end});
        pos = end;
    }
    return fields;
}

std::string unquoted(std::string_view value) {
    value = trim(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        const char quote = value.front();
        std::string out;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            out += value[i];
            if (value[i] == quote && i + 2 < value.size() && value[i + 1] == quote) ++i;
        }
        return out;
    }
    return std::string(value);
}

std::string quotedIfNeeded(std::string_view value) {
    const bool plain = value.find_first_of(";\"'") == std::string_view::npos && trim(value) == value;
    if (plain) return std::string(value);
    std::string out = "\"";
    for (char c : value) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

bool isUri(std::string_view text) {
    const std::string head = lower(trim(text).substr(0, 13));
    return head.starts_with("postgresql://") || head.starts_with("postgres://");
}

}  // namespace

bool isComplete(const LinkForm& form) {
    return !form.address.empty() && !form.user.empty() && !form.password.empty() && !form.database.empty();
}

bool isPortText(std::string_view text) {
    if (text.empty()) return true;
    if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const int port = std::stoi(std::string(text));
    return port >= 1 && port <= 65535;
}

std::string buildLinkString(const LinkForm& form) {
    if (form.kind == ServerKind::SqlServer) {
        return "Provider=SQLOLEDB.1;Password=" + quotedIfNeeded(form.password) + ";" + "Persist Security Info=True;" +
               "User ID=" + quotedIfNeeded(form.user) + ";" + "Initial Catalog= " + quotedIfNeeded(form.database) +
               ";" + "Data Source=" + quotedIfNeeded(form.address);
    }
    std::string text = "Provider=PostgreSQL;Host=" + quotedIfNeeded(form.address);
    if (!form.port.empty()) text += ";Port=" + quotedIfNeeded(form.port);
    text += ";Database=" + quotedIfNeeded(form.database) + ";User ID=" + quotedIfNeeded(form.user) +
            ";Password=" + quotedIfNeeded(form.password);
    return text;
}

std::string maskPassword(std::string_view linkString) {
    if (isUri(linkString)) {
        const std::size_t authority = linkString.find("://") + 3;
        const std::size_t at = linkString.rfind('@', linkString.find('/', authority));
        const std::size_t colon = linkString.find(':', authority);
        if (at != std::string_view::npos && at >= authority && colon < at)
            return std::string(linkString.substr(0, colon + 1)) + std::string(kMask) +
                   std::string(linkString.substr(at));
        return std::string(linkString);
    }
    std::string out;
    std::size_t copied = 0;
    for (const Field& field : fieldsOf(linkString)) {
        if (!isPasswordKey(linkString.substr(field.keyStart, field.eq - field.keyStart))) continue;
        out += linkString.substr(copied, field.valueStart - copied);
        if (field.valueEnd > field.valueStart) out += kMask;
        copied = field.valueEnd;
    }
    out += linkString.substr(copied);
    return out;
}

LinkForm linkFormOf(std::string_view linkString) {
    LinkForm form;
    if (isUri(linkString)) {
        // postgresql://user:password@host:port/database?...
        form.kind = ServerKind::Postgresql;
        std::string_view rest = trim(linkString).substr(linkString.find("://") + 3);
        rest = rest.substr(0, rest.find('?'));
        const std::size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        if (slash != std::string_view::npos) form.database = std::string(rest.substr(slash + 1));
        const std::size_t at = authority.rfind('@');
        if (at != std::string_view::npos) {
            const std::string_view userInfo = authority.substr(0, at);
            form.user = std::string(userInfo.substr(0, userInfo.find(':')));
            authority = authority.substr(at + 1);
        }
        const std::size_t colon = authority.rfind(':');
        if (colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
            form.address = std::string(authority.substr(0, colon));
            form.port = std::string(authority.substr(colon + 1));
        } else {
            form.address = std::string(authority);
        }
        return form;
    }
    for (const Field& field : fieldsOf(linkString)) {
        const std::string key = lower(trim(linkString.substr(field.keyStart, field.eq - field.keyStart)));
        const std::string value = unquoted(linkString.substr(field.valueStart, field.valueEnd - field.valueStart));
        if (key == "provider") form.kind = lower(value).starts_with("postgres") ? ServerKind::Postgresql : ServerKind::SqlServer;
        else if (key == "data source" || key == "host" || key == "server") form.address = value;
        else if (key == "port") form.port = value;
        else if (key == "user id" || key == "uid" || key == "user") form.user = value;
        else if (key == "initial catalog" || key == "database") form.database = value;
    }
    return form;
}

}  // namespace admin
