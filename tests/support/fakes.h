// Stand-ins for the engine's collaborators: a view that records, a database in
// memory, a push stream that keeps what it was sent.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_view.h"
#include "engine/push_stream.h"
#include "store/chat_database.h"

namespace testing_support {

// Keeps what the engine would show an operator, for the test to query afterwards. Boxes and info
// lines pile up in order of arrival, while labels and the running state hold their latest value
// and a quit request stays set.
class RecordingView : public engine::EngineView {
public:
    struct Box {
        base::MessageKind kind;
        std::string text;
    };
    void messageBox(base::MessageKind kind, const std::string& text) override;
    void addInfoLine(const std::string& text) override;
    void clearInfo() override;
    void setRunning(bool running) override;
    void setLabel(engine::StatusLabel label, const std::string& text) override;
    void requestQuit() override;

    std::vector<Box> boxes() const;
    std::vector<std::string> infoLines() const;
    std::string label(engine::StatusLabel label) const;
    bool running() const;
    bool quitRequested() const;

private:
    // Mutable because the const accessors lock it too.
    mutable std::mutex m_mutex;
    std::vector<Box> m_boxes;
    std::vector<std::string> m_info;
    std::map<engine::StatusLabel, std::string> m_labels;
    bool m_running = false;
    bool m_quit = false;
};

// Stands in for the stored tables with plain containers. Tests may fill and inspect the public
// fields directly, but that bypasses m_mutex, so do it only while no other thread is calling the
// methods.
class FakeDatabase : public store::ChatDatabase {
public:
    // The defaults let a test give just a password, which makes an ordinary user with no points.
    // AddUser fills the fields by position, so their order matters.
    struct User {
        std::string password;
        bool isOp = false;
        // Fractional, since AddPoints adds minutes without rounding.
        double points = 0;
        std::string ip{};
    };

    // Set to false to make ConnectDb report failure; the other methods don't look at it.
    bool connectOk = true;
    std::vector<store::ChannelRow> channels;
    // Keyed by the exact nickname, so two spellings are two users unless the caller checks
    // RegisteredNameFolding first.
    std::map<std::string, User> users;
    std::vector<std::pair<std::string, std::string>> entries;  // RecordEntry calls

    bool ConnectDb() override { return connectOk; }
    std::optional<std::vector<store::ChannelRow>> OpenChannels() override;
    bool UserExists(const std::string& nickname) override;
    bool CheckPassword(const std::string& nickname, const std::string& password) override;
    bool IsSystemOp(const std::string& nickname) override;
    bool SetSysOp(const std::string& nickname, bool isOp) override;
    bool AddUser(const std::string& nickname, const std::string& password, const std::string& ip) override;
    std::optional<std::string> RegisteredNameFolding(const std::string& nickname) override;
    bool IsRoomOp(const std::string& nickname, const std::string& channelName) override;
    bool AddRoomOp(const std::string& nickname, const std::string& channelName) override;
    bool RecordEntry(const std::string& nickname, const std::string& ip) override;
    bool AddPoints(const std::string& nickname, base::DateTime joinTime) override;
    // Not part of the ChatDatabase interface: lets a test read a total under the lock. An unknown
    // nickname gives 0.
    double points(const std::string& nickname);

private:
    // Not mutable, unlike in the other two classes, because none of the methods that lock it is
    // const.
    std::mutex m_mutex;
};

// A room row with every permission on.
store::ChannelRow systemRoom(const std::string& name, long long maxUsers = 1000);

// A chatter's connection without a socket: what the engine sends is kept as raw chunks, which
// lines() returns as they came and messages() splits and decodes.
class FakeStream : public engine::PushStream {
public:
    // Streams made with the defaults share one address and one handle. Pass other values when a
    // test must tell streams apart by either.
    explicit FakeStream(std::string ip = "127.0.0.1", std::uint64_t handle = 7) : m_ip(std::move(ip)), m_handle(handle) {}
    void send(engine::PushLine line) override;
    void close() override;
    bool isConnected() const override;
    // Needs no lock, as the address and the handle are never changed after construction.
    std::string remoteIp() const override { return m_ip; }
    std::uint64_t handle() const override { return m_handle; }

    void drop();  // the peer went away without the server noticing yet
    std::vector<std::string> lines() const;
    // The messages praseaction would receive, in order.
    std::vector<std::string> messages() const;

private:
    mutable std::mutex m_mutex;
    std::string m_ip;
    std::uint64_t m_handle;
    // Goes from true to false once and never back; a chatter who reconnects needs a new stream.
    bool m_connected = true;
    std::vector<std::string> m_lines;
};

}  // namespace testing_support
