// What a chat command works with: the server's parts, the request, and its rows.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_view.h"
#include "engine/room_store.h"
#include "engine/membership.h"
#include "engine/address_rate.h"
#include "engine/password_budget.h"
#include "http/connection.h"
#include "store/chat_database.h"

namespace commands {

struct ServerParts {
    engine::RoomStore& state;
    engine::Membership& membership;
    store::ChatDatabase& database;
    engine::EngineView& view;
    // Stops and starts the server off the request's thread (the control thread).
    std::function<void()> requestRestart{};
    // Password hashes per address; none: unlimited (tests without a server).
    engine::PasswordBudget* passwordBudget = nullptr;
    // Runs work on the pool for hashing and database waits; none: run it in place.
    std::function<void(std::function<void()>)> slowWork{};
    // /login requests per address; none: unlimited.
    engine::AddressRate* loginRate = nullptr;
    // Queues a password check for the slow pool: the first runs in its turn, the second
    // instead when the check is pushed out unhashed. None: slowWork.
    std::function<void(std::function<void()>, std::function<void()>)> hashWork{};
};

// The last-resort report of a failure that escaped a command: the information box and
// the error log. Never throws.
void reportCommandFailure(const ServerParts& server, std::string_view what) noexcept;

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
    // Finishes the answer on the slow pool, so that no worker waits for a hash: `answer`
    // gets the connection there and it is closed afterwards. Without a slow pool, or
    // with a connection that cannot move, it runs here and now. Copy into `answer` what
    // it needs of this context: the context is gone by the time it runs.
    void answerSlowly(std::function<void(http::Connection&)> answer) const;
    // answerSlowly for an answer that hashes a password: it waits with the other checks,
    // and when it has waited longest of a full queue, `dropped` answers instead.
    void answerAfterHash(std::function<void(http::Connection&)> answer,
                         std::function<void(http::Connection&)> dropped) const;
};

using CommandHandler = void (*)(CommandContext& context);

// What a command needs of its sender before its own steps run. The dispatcher checks it
// (after the short header) and answers with the row's refusal, so handlers hold only
// their work. A row names a need only where the command's own first test is that need.
enum class Need {
    Nothing,
    LiveSender,        // a sender found with a live stream in the request room
    RoomOperator,      // a live sender whose entry has IsOp
    VerifiedSystemOp,  // a live sender who entered verified and is a system operator now
};

// Whether the request's sender meets the need; VerifiedSystemOp asks the database.
bool meets(const CommandContext& context, Need need);

// One command word. With shortHeader the dispatcher writes the short header on the
// request connection before the handler runs.
// What a command takes after its word. A row names it where the command's first own
// test (after the need) is that it was given; other commands ask hasArgument in their turn.
enum class Argument {
    Any,   // nothing is asked
    Word,  // a second word; an empty one (the action ended in a blank) counts: it names nobody
    Text,  // a second word that is not empty
};

bool hasArgument(const CommandContext& context, Argument argument);

struct CommandRow {
    std::string_view name;
    CommandHandler run;
    bool shortHeader;
    Need need = Need::Nothing;
    CommandHandler refuse = nullptr;  // runs instead of `run` when the need is not met
    Argument argument = Argument::Any;
    CommandHandler missing = nullptr;  // runs instead of `run` when the argument is not there
};

using CommandFamily = std::span<const CommandRow>;

}  // namespace commands
