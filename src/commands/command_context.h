// What a chat command works with: the server's parts, the request, and its rows.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/chat_state.h"
#include "engine/engine_view.h"
#include "engine/membership.h"
#include "http/connection.h"
#include "store/chat_database.h"

namespace commands {

struct ServerParts {
    engine::ChatState& state;
    engine::Membership& membership;
    store::ChatDatabase& database;
    engine::EngineView& view;
};

// One request after the prologue: its words, the common parameters, and copies of the
// sender and the target (an empty UserTag when not found with a live stream).
struct CommandContext {
    ServerParts server;
    http::Connection& connection;
    const std::string& params;
    std::vector<std::string> words{};
    std::string userTag{};
    std::string toUserTag{};
    std::string channel{};
    std::string user{};
    std::string sex{};
    engine::UserInfo sender{};
    engine::UserInfo target{};

    // A further parameter of the request, decoded; "" when absent.
    std::string param(std::string_view name) const;
    // The template folder of the running server.
    std::filesystem::path templateFolder() const;
    // Frames the message and queues it on the chatter's stream, if it has one.
    void pushTo(const engine::UserInfo& user, std::string_view message) const;
    void broadcast(const std::string& channelName, std::string_view message) const;
};

using CommandHandler = void (*)(CommandContext& context);

// One command word. With shortHeader the dispatcher writes the short header on the
// request connection before the handler runs.
struct CommandRow {
    std::string_view name;
    CommandHandler run;
    bool shortHeader;
};

using CommandFamily = std::span<const CommandRow>;

}  // namespace commands
