// The node's one feed: the site's lines and replica edits in Redis's order, queued on
// this node's streams, and the snapshot that the edits continue.
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "base/gbk.h"
#include "base/metrics.h"
#include "engine/engine_messages.h"
#include "engine/push_line.h"
#include "engine/random_tag.h"
#include "engine/store_busy.h"
#include "redis/feed_fields.h"
#include "redis/framed_records.h"
#include "redis/redis_room_store.h"
#include "redis/room_scripts.h"
#include "store/log.h"

namespace redis {

using engine::UserInfo;

namespace {

// The node lost some of the site's lines: each of its chatters is told once, with its room afresh.
const base::GbkText kResyncNotice{"系统|沃岑提示：与聊天室的联系中断过，房间已重新载入。"};
constexpr int kResyncAttempts = 40;
constexpr std::chrono::milliseconds kResyncPause{250};

}  // namespace

void RedisRoomStore::onFeedMessage(std::string_view channel, std::string_view payload) {
    std::scoped_lock feed(m_feedMutex);
    const auto fields = decodeFields(payload);
    if (!fields || fields->empty()) {
        store::logLine("a feed message that is not framed is dropped", store::LogKind::Error);
        return;
    }
    if (channel == m_options.prefix + ":ctl") {
        if ((*fields)[0] != "reset") return;
        std::function<void()> restart;
        {
            std::scoped_lock lock(m_mutex);
            restart = m_onSiteRestart;
        }
        if (restart) restart();
        return;
    }
    const std::string nodeChannel = m_options.prefix + ":n:" + m_options.node;
    const bool toThisNode = channel == nodeChannel;
    if (toThisNode && (*fields)[0] == "fence") {
        if ((*fields).size() > 1 && (*fields)[1] == m_fence) m_fenceSeen = true;
        return;
    }
    if (!m_fenceSeen) return;  // in the snapshot already, or lost with the link
    if (!m_installed) {
        m_held.emplace_back(std::string(channel), std::string(payload));
        return;
    }
    try {
        if (toThisNode)
            applyNodeMessage(*fields);
        else if (channel.substr(0, m_options.prefix.size() + 3) == m_options.prefix + ":r:")
            applyRoomMessage(*fields);
    } catch (const std::exception& e) {
        store::logFailure("a feed message was not applied", e);
    }
}

std::shared_ptr<const LocalChatters::Streams> RedisRoomStore::localMembersOf(const std::string& room) const {
    // Read before the members: a change in between leaves the list kept as stale.
    const std::uint64_t version = m_replica.membersVersion();
    {
        std::scoped_lock lock(m_mutex);
        if (auto kept = m_locals.kept(room, version)) return kept;
    }
    const std::vector<std::string> tags = m_replica.read([&](const std::vector<engine::Channel>& rooms) {
        std::vector<std::string> list;
        for (const engine::Channel& r : rooms) {
            if (r.ChannelName != room) continue;
            for (const UserInfo& user : r.Users) list.push_back(user.UserTag);
            break;
        }
        return list;
    });
    std::scoped_lock lock(m_mutex);
    return m_locals.keep(room, version, tags);
}

void RedisRoomStore::queueOn(const std::vector<std::shared_ptr<engine::PushStream>>& streams, const engine::PushLine& line) {
    std::vector<std::shared_ptr<engine::PushStream>> owed;
    for (const auto& stream : streams)
        if (stream->enqueue(line)) owed.push_back(stream);
    m_delivery.flush(std::move(owed));
}

void RedisRoomStore::applyRoomMessage(const std::vector<std::string_view>& f) {
    const std::string_view kind = f[0];
    if (kind == "line" && f.size() == 3) {
        queueOn(*localMembersOf(std::string(f[1])), std::make_shared<const std::string>(f[2]));
    } else if (kind == "add" && f.size() == kMemberFields + 2) {
        std::string node;
        UserInfo member = memberAt(f, 1, node);
        m_replica.addMember(member, node);
        member.IsOp = f[kMemberFields + 1] == "1";  // as the room is told, before its own entry
        queueOn(*localMembersOf(member.ChannelName),
                std::make_shared<const std::string>(engine::MakePushLine(engine::pushAddUser(member))));
    } else if (kind == "left" && f.size() == 3) {
        m_replica.removeMember(std::string(f[1]), std::string(f[2]));
        std::shared_ptr<engine::PushStream> stream;
        {
            std::scoped_lock lock(m_mutex);
            stream = m_locals.erase(std::string(f[2]));
        }
        // Another node took our chatter out of the table (a kick, a ban): its stream has
        // no room left. The lines queued before this one still go out first.
        if (stream) stream->close();
    } else if (kind == "renamed" && f.size() == 6) {
        m_replica.renameMember(std::string(f[1]), std::string(f[2]), std::string(f[3]), f[4] == "1", f[5] == "1");
    } else if (kind == "moved" && f.size() == kMemberFields + 7) {
        moved(f);
    } else if (kind == "op" && f.size() == 4) {
        m_replica.setOperator(std::string(f[1]), std::string(f[2]), f[3] == "1");
    } else if (kind == "filter" && f.size() == 4) {
        m_replica.setFilterList(std::string(f[1]), std::string(f[2]), std::string(f[3]));
    } else if (kind == "room+" && f.size() == 9) {
        m_replica.addRoom(roomAt(f, 1));
    } else if (kind == "room-" && f.size() == 2) {
        const std::string name(f[1]);
        m_replica.removeRoom(name);
        std::scoped_lock lock(m_mutex);
        m_locals.eraseRoom(name);
    } else if ((kind == "unlocked" || kind == "locked") && f.size() == 2) {
        m_replica.setLocked(std::string(f[1]), kind == "locked");
    } else if (kind == "topic" && f.size() == 3) {
        m_replica.setTopic(std::string(f[1]), std::string(f[2]));
    } else {
        store::logLine("a room message of an unknown kind is dropped", store::LogKind::Error);
    }
}

void RedisRoomStore::applyNodeMessage(const std::vector<std::string_view>& f) {
    if (f[0] == "bind" && f.size() == kMemberFields + 5) return bind(f);
    if (f[0] == "ping" && f.size() == 2) {
        const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
        const long long sent = static_cast<long long>(numberOf(f[1]));
        m_newestPing = std::max(m_newestPing.load(), sent);
        base::metrics().feedLagMicros.set(static_cast<std::uint64_t>(std::max<long long>(0, now.count() - sent)));
        return;
    }
    if (f[0] == "to" && f.size() == 3) {
        if (const auto stream = localStream(std::string(f[1])))
            queueOn({stream}, std::make_shared<const std::string>(f[2]));
        return;
    }
    if (f[0] == "mark" && f.size() == 2) {
        {
            std::scoped_lock lock(m_markMutex);
            m_markSeen = std::max(m_markSeen, static_cast<std::uint64_t>(numberOf(f[1])));
        }
        m_markCame.notify_all();
        return;
    }
    if (f[0] == "close" && f.size() == 2) {
        if (const auto stream = localStream(std::string(f[1]))) stream->close();
        return;
    }
    store::logLine("a node message of an unknown kind is dropped", store::LogKind::Error);
}

// A mark sent after a script, on the same connection, reaches the feed after every
// message the script published: Redis keeps one subscriber's messages in order.
void RedisRoomStore::awaitOwnFeed() {
    const std::uint64_t mark = ++m_markSent;
    call({"PUBLISH", m_options.prefix + ":n:" + m_options.node, encodeFields({"mark", std::to_string(mark)})});
    std::unique_lock lock(m_markMutex);
    if (!m_markCame.wait_for(lock, m_options.deadline, [&] { return m_markSeen >= mark; }))
        store::logLine("the feed did not bring back this node's mark in time: the next command may find the room "
                       "table as it was",
                       store::LogKind::Error);
}

// The newcomer's first lines: the replica holds it already, so its user list shows it,
// and the room's "adduser" (the next message) reaches it too.
void RedisRoomStore::bind(const std::vector<std::string_view>& f) {
    std::string node;
    const UserInfo member = memberAt(f, 1, node);
    m_replica.addMember(member, node);
    std::shared_ptr<engine::PushStream> stream;
    std::string preamble;
    {
        std::scoped_lock lock(m_mutex);
        LocalChatters::Local* local = m_locals.change(member.UserTag);
        if (local == nullptr || local->bound) return;
        local->bound = true;
        stream = local->stream;
        preamble = std::move(local->preamble);
    }
    const bool opBefore = f[kMemberFields + 1] == "1";
    const std::string description = engine::roomDescription(f[kMemberFields + 2], f[kMemberFields + 3],
                                                            numberOf(f[kMemberFields + 4]));
    const engine::PushLine first = std::make_shared<const std::string>(
        engine::FirstPushLines(preamble, {engine::pushInit(member.NickName, member.Verified, opBefore, member.Ip,
                                                           member.ChannelName, description),
                                          MakeUserList(member.ChannelName)}));
    queueOn({stream}, first);
}

// /join: every node moves the member in its replica; the mover's own node gives its
// stream the new room's first lines before any line of that room.
void RedisRoomStore::moved(const std::vector<std::string_view>& f) {
    std::string node;
    const UserInfo member = memberAt(f, 1, node);
    m_replica.removeMember(std::string(f[kMemberFields + 1]), member.UserTag);
    m_replica.addMember(member, node);
    if (node != m_options.node) return;
    std::shared_ptr<engine::PushStream> stream;
    {
        std::scoped_lock lock(m_mutex);
        LocalChatters::Local* local = m_locals.change(member.UserTag);
        if (local == nullptr || !local->bound) return;
        local->room = member.ChannelName;
        stream = local->stream;
    }
    const bool announced = f[kMemberFields + 2] == "1";
    const bool created = f[kMemberFields + 3] == "1";
    // An opened room describes itself as an entry's would; a room that was there, by its topic.
    const std::string description =
        created ? engine::roomDescription(f[kMemberFields + 4], f[kMemberFields + 5], numberOf(f[kMemberFields + 6]))
                : std::string(f[kMemberFields + 4]);
    queueOn({stream}, std::make_shared<const std::string>(
                          engine::MakePushLine(engine::pushInit(member.NickName, member.Verified, announced, member.Ip,
                                                                member.ChannelName, description)) +
                          engine::MakePushLine(MakeUserList(member.ChannelName))));
}

void RedisRoomStore::resync() {
    {
        std::scoped_lock feed(m_feedMutex);
        m_fence = engine::RandomTag(16);
        m_fenceSeen = false;
        m_installed = false;
        m_held.clear();
    }
    std::string fence;
    {
        std::scoped_lock feed(m_feedMutex);
        fence = m_fence;
    }
    try {
        installSnapshot(runScript(snapshotScript(), {m_options.node, fence}));
    } catch (...) {
        // Without a snapshot the feed's edits go on from what the replica had.
        std::scoped_lock feed(m_feedMutex);
        m_fenceSeen = true;
        m_installed = true;
        throw;
    }
}

// This node's chatters that the table holds without a stream here (their close was lost
// with the link) leave as a closed stream's would.
void RedisRoomStore::reconcile() {
    if (fenced()) return;  // its chatters are the reaper's, or its next incarnation's
    for (const Reply& entry : call({"SMEMBERS", m_options.prefix + ":node:" + m_options.node + ":tags"}).elements) {
        bool here = false;
        {
            std::scoped_lock lock(m_mutex);
            here = m_locals.contains(entry.text);
        }
        if (!here) depart(entry.text);
    }
}

void RedisRoomStore::resyncAfterLoss() {
    // The feed may stand again before the command link does: a busy Redis is tried again
    // for a while, since no later loss may come to do it.
    for (int attempt = 1;; ++attempt) {
        try {
            // The same Redis table, or one that lost everything while the link was down.
            std::string known;
            {
                std::scoped_lock lock(m_mutex);
                known = m_boot;
            }
            if (const Reply boot = call({"GET", m_options.prefix + ":boot"});
                boot.kind != Reply::Kind::Text || boot.text != known) {
                askSiteRestart();
                return;
            }
            reconcile();
            resync();
            break;
        } catch (const engine::StoreBusy& e) {
            if (attempt < kResyncAttempts && *m_pinging) {
                std::this_thread::sleep_for(kResyncPause);
                continue;
            }
            store::logFailure("the room replica was not taken again after the feed's loss", e);
            return;
        } catch (const std::exception& e) {
            // The feed's edits go on from the old copy; the next loss tries again.
            store::logFailure("the room replica was not taken again after the feed's loss", e);
            return;
        }
    }
    base::metrics().feedResyncs.add();
    struct Here {
        std::string tag;
        std::shared_ptr<engine::PushStream> stream;
        bool bound;
        std::string preamble;
    };
    std::vector<Here> here;
    {
        std::scoped_lock lock(m_mutex);
        for (const auto& [tag, local] : m_locals.all()) here.push_back({tag, local.stream, local.bound, local.preamble});
    }
    const engine::PushLine notice = std::make_shared<const std::string>(engine::MakePushLine(kResyncNotice.str()));
    for (const Here& local : here) {
        const std::optional<std::string> fresh = freshStart(m_replica.read([&](const std::vector<engine::Channel>& rooms) {
            for (const engine::Channel& room : rooms)
                for (const UserInfo& user : room.Users)
                    if (user.UserTag == local.tag) return room.ChannelName;
            return std::string();
        }), local.tag);
        if (!fresh) {
            // An entry still on its way is not in the table yet; a bound chatter missing
            // from it was taken out while the feed was cut, and its stream ends here.
            if (!local.bound) continue;
            {
                std::scoped_lock lock(m_mutex);
                m_locals.erase(local.tag);
            }
            local.stream->close();
            continue;
        }
        {
            // Admitted while the feed was cut: its "bind" was lost with the link.
            std::scoped_lock lock(m_mutex);
            LocalChatters::Local* now = m_locals.change(local.tag);
            if (now == nullptr || (now->bound && !local.bound)) continue;  // bound meanwhile
            now->bound = true;
            now->preamble.clear();
        }
        queueOn({local.stream},
                std::make_shared<const std::string>((local.bound ? std::string() : local.preamble) + *fresh + *notice));
    }
}

void RedisRoomStore::installSnapshot(const Reply& reply) {
    std::vector<engine::Channel> rooms;
    std::unordered_map<std::string, std::string> nodes;
    for (const Reply& row : reply.elements) {
        if (row.elements.size() != 9) continue;
        std::vector<std::string_view> fields;
        for (std::size_t i = 0; i < 8; ++i) fields.push_back(row.elements[i].text);
        engine::Channel room = roomAt(fields, 0);
        for (const Reply& framed : row.elements[8].elements) {
            const auto member = decodeFields(framed.text);
            if (!member || member->size() != kMemberFields) continue;
            std::string node;
            room.Users.push_back(memberAt(*member, 0, node));
            nodes[room.Users.back().UserTag] = node;
        }
        rooms.push_back(std::move(room));
    }
    std::scoped_lock feed(m_feedMutex);
    m_replica.install(std::move(rooms), std::move(nodes));
    m_installed = true;
    std::vector<std::pair<std::string, std::string>> held = std::move(m_held);
    m_held.clear();
    for (const auto& [channel, payload] : held) {
        const auto fields = decodeFields(payload);
        if (!fields || fields->empty()) continue;
        try {
            if (channel == m_options.prefix + ":n:" + m_options.node)
                applyNodeMessage(*fields);
            else
                applyRoomMessage(*fields);
        } catch (const std::exception& e) {
            store::logFailure("a feed message was not applied", e);
        }
    }
}

}  // namespace redis
