// A server's parts without a server or sockets, for command tests: the state, the
// removal path, a database in memory, a recording view, and folders for the logs and
// the templates.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_context.h"
#include "engine/chat_state.h"
#include "engine/membership.h"
#include "support/fakes.h"
#include "support/recording_connection.h"
#include "support/temp_dir.h"

namespace testing_support {

// name=value&..., every byte but letters and digits percent-encoded, as a form sends it.
std::string formParams(const std::vector<std::pair<std::string, std::string>>& values);

class CommandWorld {
public:
    CommandWorld();
    ~CommandWorld();
    CommandWorld(const CommandWorld&) = delete;
    CommandWorld& operator=(const CommandWorld&) = delete;

    commands::ServerParts parts() { return {state, membership, db, view}; }

    // A system room; permissions as given, every other one on.
    void addRoom(const std::string& name, bool guestSay = true, bool pubSay = true, std::int32_t maxUsers = 100);
    // The chatter's public id is "id-" + nick, so that a table shows which field is which.
    std::shared_ptr<FakeStream> join(const std::string& room, const std::string& nick, const std::string& tag,
                                     bool verified = false);
    void writeTemplate(const std::string& name, const std::string& bytes);

    // PraseAction over the merged table, as the listen port runs it.
    std::unique_ptr<RecordingConnection> run(const std::string& params, const std::string& ip = "10.1.2.3");
    std::string logText(const std::string& file) const;

    TempDir logs;
    TempDir html;
    RecordingView view;
    FakeDatabase db;
    engine::ChatState state;
    engine::Membership membership{state, view, db, [](std::function<void()> work) { work(); }};
};

}  // namespace testing_support
