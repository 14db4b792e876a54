// A push message under construction: the kind word, then "|" and one field per add().
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

struct UserInfo;

class PushMessage {
public:
    explicit PushMessage(std::string_view kind) : m_text(kind) {}
    // With room for fields of about this many bytes, so that a long message grows once.
    PushMessage(std::string_view kind, std::size_t fieldBytes) {
        m_text.reserve(kind.size() + fieldBytes);
        m_text += kind;
    }
    PushMessage& add(std::string_view field) {
        m_text += '|';
        m_text += field;
        return *this;
    }
    PushMessage& addFlag(bool on) { return add(on ? "yes" : "no"); }
    // Nickname, public id, sex, operator flag, verified flag.
    PushMessage& addUser(const UserInfo& user);
    std::string take() { return std::move(m_text); }

private:
    std::string m_text;
};

}  // namespace engine
