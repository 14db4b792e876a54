/*
 * Implements the recording view, the database in memory and the push stream that tests hand to the
 * engine. Calls from the engine store what they were given under the object's own mutex, and the
 * test reads it back through accessors that return copies, so a result stays valid while other
 * threads go on recording. The database answers from its public tables, which a test fills
 * beforehand. No failure is raised as an exception by this code's own logic: refusals come back as
 * false or an empty optional.
 */
#include "support/fakes.h"

#include "base/date_time.h"
#include "base/name_fold.h"
#include "engine/push_line.h"
#include "store/oplist.h"

namespace testing_support {

// Records the box and returns at once; nothing waits for an answer.
void RecordingView::messageBox(base::MessageKind kind, const std::string& text) {
    std::scoped_lock lock(m_mutex);
    m_boxes.push_back({kind, text});
}
void RecordingView::addInfoLine(const std::string& text) {
    std::scoped_lock lock(m_mutex);
    m_info.push_back(text);
}
// Earlier lines are lost here, so infoLines() shows only what was added since the last clear.
void RecordingView::clearInfo() {
    std::scoped_lock lock(m_mutex);
    m_info.clear();
}
void RecordingView::setRunning(bool running) {
    std::scoped_lock lock(m_mutex);
    m_running = running;
}
void RecordingView::setLabel(engine::StatusLabel label, const std::string& text) {
    std::scoped_lock lock(m_mutex);
    // Each label keeps its latest text only.
    m_labels[label] = text;
}
void RecordingView::requestQuit() {
    std::scoped_lock lock(m_mutex);
    m_quit = true;
}
std::vector<RecordingView::Box> RecordingView::boxes() const {
    std::scoped_lock lock(m_mutex);
    return m_boxes;
}
std::vector<std::string> RecordingView::infoLines() const {
    std::scoped_lock lock(m_mutex);
    return m_info;
}
std::string RecordingView::label(engine::StatusLabel label) const {
    std::scoped_lock lock(m_mutex);
    auto it = m_labels.find(label);
    // A label that was never set reads as an empty string, the same as one set to empty.
    return it == m_labels.end() ? std::string() : it->second;
}
bool RecordingView::running() const {
    std::scoped_lock lock(m_mutex);
    return m_running;
}
bool RecordingView::quitRequested() const {
    std::scoped_lock lock(m_mutex);
    return m_quit;
}

std::optional<std::vector<store::ChannelRow>> FakeDatabase::OpenChannels() {
    std::scoped_lock lock(m_mutex);
    // An empty table is reported as no result, not as an empty list, so a test that needs the
    // rooms to open must put at least one row in channels.
    if (channels.empty()) return std::nullopt;
    return channels;
}
bool FakeDatabase::UserExists(const std::string& nickname) {
    std::scoped_lock lock(m_mutex);
    return users.count(nickname) > 0;
}
// Compares folded forms, so a nickname that differs only in what foldName levels out is found, and
// returns the spelling under which the user is stored. The other lookups here need the exact name.
std::optional<std::string> FakeDatabase::RegisteredNameFolding(const std::string& nickname) {
    std::scoped_lock lock(m_mutex);
    const std::string folded = base::foldName(nickname);
    for (const auto& [name, user] : users)
        if (base::foldName(name) == folded) return name;
    return std::nullopt;
}
bool FakeDatabase::CheckPassword(const std::string& nickname, const std::string& password) {
    std::scoped_lock lock(m_mutex);
    auto it = users.find(nickname);
    return it != users.end() && it->second.password == password;
}
bool FakeDatabase::IsSystemOp(const std::string& nickname) {
    std::scoped_lock lock(m_mutex);
    auto it = users.find(nickname);
    return it != users.end() && it->second.isOp;
}
// Changes existing users only; an unknown nickname is refused, not created.
bool FakeDatabase::SetSysOp(const std::string& nickname, bool isOp) {
    std::scoped_lock lock(m_mutex);
    auto it = users.find(nickname);
    if (it == users.end()) return false;
    it->second.isOp = isOp;
    return true;
}
bool FakeDatabase::AddUser(const std::string& nickname, const std::string& password, const std::string& ip) {
    std::scoped_lock lock(m_mutex);
    // emplace does nothing when the nickname is taken, so a second registration returns false and
    // leaves the first password, points and address as they were.
    return users.emplace(nickname, User{password, false, 0, ip}).second;
}
bool FakeDatabase::IsRoomOp(const std::string& nickname, const std::string& channelName) {
    std::scoped_lock lock(m_mutex);
    for (const auto& row : channels)
        if (row.channelName == channelName && store::oplistHas(row.oplist, nickname)) return true;
    return false;
}
// Needs both a registered user and an existing room. The name is appended with a closing "#", so
// "ann#" becomes "ann#bob#", the form IsRoomOp then searches through oplistHas.
bool FakeDatabase::AddRoomOp(const std::string& nickname, const std::string& channelName) {
    std::scoped_lock lock(m_mutex);
    if (users.count(nickname) == 0) return false;
    for (auto& row : channels) {
        if (row.channelName != channelName) continue;
        row.oplist += nickname + "#";
        return true;
    }
    return false;
}
bool FakeDatabase::RecordEntry(const std::string& nickname, const std::string& ip) {
    std::scoped_lock lock(m_mutex);
    // Recorded before the lookup, so entries also holds nicknames that are not registered, for
    // which the call returns false.
    entries.emplace_back(nickname, ip);
    auto it = users.find(nickname);
    if (it == users.end()) return false;
    it->second.ip = ip;
    return true;
}
bool FakeDatabase::AddPoints(const std::string& nickname, base::DateTime joinTime) {
    std::scoped_lock lock(m_mutex);
    // Date differences count in days: 0.0625 of a day times 24 times 60 is 90 minutes.
    const double minutes = (base::now() - joinTime) * 24 * 60;
    auto it = users.find(nickname);
    // A stay of one minute or less earns nothing and returns false, as does an unregistered
    // nickname.
    if (minutes <= 1 || it == users.end()) return false;
    it->second.points += minutes;
    return true;
}
double FakeDatabase::points(const std::string& nickname) {
    std::scoped_lock lock(m_mutex);
    auto it = users.find(nickname);
    return it == users.end() ? 0 : it->second.points;
}

store::ChannelRow systemRoom(const std::string& name, long long maxUsers) {
    store::ChannelRow row;
    row.channelName = name;
    row.topic = "topic of " + name;
    row.owner = "owner";
    row.flags = base::RoomFlags::allOn();
    row.MaxUserCount = maxUsers;
    // A fixed creation time keeps the row the same on every run.
    row.CreateTime = 45000;
    return row;
}

void FakeStream::send(engine::PushLine line) {
    std::scoped_lock lock(m_mutex);
    // After close() or drop() a line is discarded silently, so lines() holds just what was sent
    // while connected. The text itself is copied, not the PushLine.
    if (m_connected) m_lines.push_back(*line);
}
void FakeStream::close() {
    std::scoped_lock lock(m_mutex);
    m_connected = false;
}
bool FakeStream::isConnected() const {
    std::scoped_lock lock(m_mutex);
    return m_connected;
}
// Takes no lock of its own: close() locks the same mutex, and std::mutex must not be locked twice
// by one thread.
void FakeStream::drop() { close(); }
std::vector<std::string> FakeStream::lines() const {
    std::scoped_lock lock(m_mutex);
    return m_lines;
}
std::vector<std::string> FakeStream::messages() const {
    // One queued piece may hold several push lines (an entry's or a move's first lines);
    // each ends with a single CR, which never occurs inside one.
    std::vector<std::string> out;
    // lines() copies under the lock, so the decoding runs without holding it.
    for (const auto& chunk : lines()) {
        for (std::size_t at = 0; at < chunk.size();) {
            std::size_t end = chunk.find('\r', at);
            // The CR stays with its line. "ab\rcd\r" is cut into bytes 0 to 2 and 3 to 5; a last
            // part without a CR runs to the end of the chunk.
            end = end == std::string::npos ? chunk.size() : end + 1;
            out.push_back(engine::decodePushLine(chunk.substr(at, end - at)));
            at = end;
        }
    }
    return out;
}

}  // namespace testing_support
