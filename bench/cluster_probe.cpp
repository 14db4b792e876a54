// cluster_probe: the client side of scripts/cluster-test. It speaks to the nodes of one
// site as browsers do (/login, a push stream, a command per request), and checks one
// scenario: the order and latency of a room's lines across nodes, the rules across
// nodes, and what the members of the other nodes see when a node, Redis or a link fails.
// The fault itself is done by the script: the probe touches DIR/ready once its members
// are in, and the script writes DIR/fault (and DIR/back when the fault ends) with the
// wall-clock time, in seconds, at which it happened.
//
// It prints one line for the scenario, starting with its letter, and exits 1 if it failed.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/gbk.h"
#include "client/latency_histogram.h"
#include "client/net.h"
#include "client/push_reader.h"
#include "commands/front_door_texts.h"
#include "commands/push_texts.h"
#include "engine/push_line.h"
#include "http/stream_refusal_texts.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Node {
    std::string host;
    unsigned short port = 0;
};

struct Options {
    std::string scenario;
    std::vector<Node> nodes;
    std::vector<std::string> sources;  // the client's addresses; the first for most chatters
    std::string room = "hall";
    int perNode = 100;
    double rate = 100;
    double seconds = 60;
    double window = 30;
    int victim = 2;  // 1-based
    std::string dir;
    std::string sysop, sysopPassword;
    std::string mode;  // D: aof or plain
    // A latency target decides the scenario, or is only reported ("figure"): the test
    // command's run on a small or busy machine checks what the site does, not its speed.
    bool latencyGates = true;
};

double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// ---- the site as a browser sees it

class Site {
public:
    explicit Site(const Options& options) : m_options(options) {}

    const Node& node(std::size_t i) const { return m_options.nodes.at(i); }
    std::size_t size() const { return m_options.nodes.size(); }

    std::optional<std::string> post(std::size_t node, const std::vector<std::pair<std::string, std::string>>& fields,
                                    const std::string& source = {}) const {
        const Node& n = m_options.nodes.at(node);
        return bench::exchange(n.host, n.port, bench::postRequest("/", bench::formBody(fields)), 10s,
                               source.empty() ? m_options.sources.front() : source);
    }

    // The tag of the page /login answers; empty when it answered something else.
    std::string logIn(std::size_t node, const std::string& nick, const std::string& room,
                      const std::string& password = {}, const std::string& source = {}) const {
        const auto page =
            post(node, {{"action", "/login"}, {"user", nick}, {"password", password}, {"channel", room}, {"sex", ""}},
                 source);
        return page ? bench::findUsertag(*page).value_or("") : "";
    }

    // A connected socket with the stream's opening sent; -1 on failure.
    int openStream(std::size_t node, const std::string& tag, const std::string& room, const std::string& nick,
                   const std::string& source = {}) const {
        const Node& n = m_options.nodes.at(node);
        const int fd = bench::connectTo(n.host, n.port, source.empty() ? m_options.sources.front() : source);
        const std::string query = bench::formBody({{"usertag", tag}, {"channel", room}, {"user", nick}, {"password", ""}, {"sex", ""}});
        if (fd >= 0 && bench::sendAll(fd, bench::getRequest("/push?" + query))) return fd;
        bench::closeQuietly(fd);
        return -1;
    }

    bool command(std::size_t node, const std::string& tag, const std::string& room, const std::string& action,
                 std::vector<std::pair<std::string, std::string>> extra = {}) const {
        std::vector<std::pair<std::string, std::string>> fields{
            {"action", action}, {"usertag", tag}, {"channel", room}, {"color", ""}, {"act", ""}, {"face", ""}};
        fields.insert(fields.end(), extra.begin(), extra.end());
        const auto answer = post(node, fields);
        // Taken: the short header alone; an error page, or the busy answer, is a refusal.
        return answer && answer->rfind("HTTP/1.1 200", 0) == 0 && answer->find('<') == std::string::npos &&
               answer->find(commands::texts::kBusyPage.str()) == std::string::npos;
    }

private:
    const Options& m_options;
};

// Chatters read by one PushReader, with every line that is not a benchmark mark kept.
class Members {
public:
    struct Member {
        std::string nick;
        std::string tag;
        std::string room;
        std::size_t node = 0;
        std::size_t stream = 0;
    };

    explicit Members(const Site& site, int threads = 2)
        : m_site(site), m_reader(threads, bench::Framing::PushLines, [this](std::size_t i, std::string_view m) { keep(i, m); }) {}

    // Logs in on loginNode, streams from node; waits for its "init" (or a refusal) when asked.
    std::optional<std::size_t> enter(const std::string& nick, const std::string& room, std::size_t node,
                                     std::size_t loginNode, bool wait = true, const std::string& source = {},
                                     const std::string& password = {}) {
        const std::string tag = m_site.logIn(loginNode, nick, room, password, source);
        if (tag.empty()) return std::nullopt;
        return open(nick, tag, room, node, wait, source);
    }

    std::optional<std::size_t> open(const std::string& nick, const std::string& tag, const std::string& room,
                                    std::size_t node, bool wait = true, const std::string& source = {}) {
        const int fd = m_site.openStream(node, tag, room, nick, source);
        if (fd < 0) return std::nullopt;
        {
            std::scoped_lock lock(m_mutex);
            m_lines.emplace_back();
        }
        const std::size_t index = m_reader.add(fd);
        m_members.push_back({nick, tag, room, node, index});
        if (wait) waitStarted(index, 10s);
        return m_members.size() - 1;
    }

    bool waitStarted(std::size_t member, std::chrono::milliseconds limit) {
        const std::size_t s = m_members[member].stream;
        const auto deadline = Clock::now() + limit;
        while (!m_reader.streamInitSeen(s) && !m_reader.streamClosed(s) && Clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        return m_reader.streamInitSeen(s);
    }

    bool admitted(std::size_t member) const { return m_reader.streamInitSeen(m_members[member].stream); }
    bool closed(std::size_t member) const { return m_reader.streamClosed(m_members[member].stream); }

    // The first line of the member, which says whether and as whom it got in.
    std::string first(std::size_t member) const {
        std::scoped_lock lock(m_mutex);
        const auto& lines = m_lines[m_members[member].stream];
        return lines.empty() ? std::string() : lines.front();
    }

    std::vector<std::string> lines(std::size_t member) const {
        std::scoped_lock lock(m_mutex);
        return m_lines[m_members[member].stream];
    }

    // Waits until a line of the member satisfies `test`.
    bool waitFor(std::size_t member, const std::function<bool(const std::string&)>& test, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            for (const std::string& line : lines(member))
                if (test(line)) return true;
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
    }

    bool waitClosed(std::size_t member, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!closed(member) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        return closed(member);
    }

    // The id other chatters see of `nick`, as the member's lines show it.
    std::string idOf(std::size_t member, const std::string& nick) const {
        const std::string key = "|" + nick + "|";
        for (const std::string& line : lines(member)) {
            if (line.rfind("adduser|", 0) != 0 && line.rfind("showuserlist|", 0) != 0) continue;
            const auto at = line.find(key);
            if (at == std::string::npos) continue;
            const auto start = at + key.size();
            return line.substr(start, line.find('|', start) - start);
        }
        return {};
    }

    const Member& operator[](std::size_t i) const { return m_members[i]; }
    std::size_t size() const { return m_members.size(); }
    bench::PushReader& reader() { return m_reader; }

    // The raw bytes a refused stream got instead of its lines (after stop() only).
    std::string refusal(std::size_t member) {
        m_reader.stop();
        return m_reader.stream(m_members[member].stream).framer.refusal();
    }

private:
    void keep(std::size_t stream, std::string_view message) {
        if (bench::findMark(message)) return;
        // As the page's script reads it, so that lines compare with the texts as the server means them.
        std::string line = engine::decodePushLine(std::string(bench::detail::kLineStart) + std::string(message) +
                                                  std::string(bench::detail::kLineEnd));
        std::scoped_lock lock(m_mutex);
        m_lines[stream].push_back(std::move(line));
    }


    const Site& m_site;
    mutable std::mutex m_mutex;
    std::vector<std::vector<std::string>> m_lines;  // by stream
    std::vector<Member> m_members;
    bench::PushReader m_reader;
};

void touch(const std::string& path) { std::ofstream(path) << wallSeconds() << "\n"; }

// The wall-clock time the script wrote into DIR/name, once it is there.
std::optional<double> waitStamp(const Options& o, const std::string& name, std::chrono::seconds limit) {
    const std::string path = o.dir + "/" + name;
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        std::ifstream in(path);
        double stamp = 0;
        if (in >> stamp) return stamp;
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// Tells the script the chatters are in, and waits for it to stamp its fault.
std::optional<double> readyForFault(const Options& o) {
    touch(o.dir + "/ready");
    return waitStamp(o, "fault", 60s);
}

// ---- A: order and latency

// One sender per node, each a third of the rate; a line's phase names its sender's node,
// and each node's members are read by a reader of their own, so same-node and cross-node
// latencies come apart.
int chat(const Options& o) {
    Site site(o);
    const std::size_t n = site.size();
    std::vector<std::unique_ptr<Members>> byNode;
    for (std::size_t k = 0; k < n; ++k) byNode.push_back(std::make_unique<Members>(site));
    std::string why;
    for (std::size_t i = 0; i < static_cast<std::size_t>(o.perNode) * n && why.empty(); ++i) {
        const std::size_t node = i % n;
        const std::string nick = "a" + std::to_string(::getpid() % 10000) + "x" + std::to_string(i);
        const auto m = byNode[node]->enter(nick, o.room, node, (i + 1) % n, true);
        if (!m || !byNode[node]->admitted(*m)) why = nick + " was not admitted on n" + std::to_string(node + 1);
    }
    if (!why.empty()) {
        std::printf("A order: FAIL: %s\n", why.c_str());
        return 1;
    }
    std::this_thread::sleep_for(1s);  // the last arrivals' lines

    const auto total = static_cast<std::uint64_t>(o.rate * o.seconds);
    const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 * static_cast<double>(n) / o.rate));
    std::atomic<std::uint64_t> nextSeq{0}, failures{0};
    std::vector<std::thread> senders;
    for (std::size_t k = 0; k < n; ++k)
        senders.emplace_back([&, k] {
            const auto& sender = (*byNode[k])[0];
            const auto start = Clock::now() + std::chrono::nanoseconds(period.count() * static_cast<std::int64_t>(k) / static_cast<std::int64_t>(n));
            for (std::uint64_t i = 0;; ++i) {
                std::this_thread::sleep_until(start + period * static_cast<std::int64_t>(i));
                const std::uint64_t seq = nextSeq++;
                if (seq >= total) return;
                const std::string text = bench::markText({1 + static_cast<int>(k), seq, bench::steadyNanoseconds()});
                if (!site.command(k, sender.tag, o.room, "/msg " + text)) ++failures;
            }
        });
    for (auto& t : senders) t.join();
    const std::uint64_t sent = total - failures.load();
    const std::size_t members = static_cast<std::size_t>(o.perNode) * n;
    const auto delivered = [&] {
        std::uint64_t sum = 0;
        for (std::size_t k = 0; k < n; ++k)
            for (int p = 1; p <= static_cast<int>(n); ++p) sum += byNode[k]->reader().deliveries(p);
        return sum;
    };
    const auto deadline = Clock::now() + 30s;
    while (delivered() < sent * members && Clock::now() < deadline) std::this_thread::sleep_for(20ms);

    bench::LatencyHistogram same, cross;
    for (std::size_t k = 0; k < n; ++k) {
        byNode[k]->reader().stop();
        for (int p = 1; p <= static_cast<int>(n); ++p)
            byNode[k]->reader().mergeLatencies(p, static_cast<std::size_t>(p - 1) == k ? same : cross);
    }
    std::map<std::uint64_t, std::size_t> digests;
    std::size_t whole = 0;
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t i = 0; i < byNode[k]->size(); ++i) {
            const auto& stream = byNode[k]->reader().stream((*byNode[k])[i].stream);
            ++digests[stream.markDigest];
            whole += stream.marked == sent && stream.duplicates == 0;
        }
    const double sameP99 = static_cast<double>(same.quantile(0.99)) / 1e6;
    const double crossP99 = static_cast<double>(cross.quantile(0.99)) / 1e6;
    const bool fast = crossP99 < 5 && crossP99 <= sameP99 + 1;
    const bool pass = failures == 0 && digests.size() == 1 && whole == members && (fast || !o.latencyGates);
    std::printf("A order: %s: %zu members on %zu nodes, %llu lines in %g s (%llu refused); %zu of %zu got every line, "
                "%zu distinct order digest(s); p99 same-node %s ms, cross-node %s ms (p50 %s / %s), latency target %s\n",
                pass ? "PASS" : "FAIL", members, n, static_cast<unsigned long long>(sent), o.seconds,
                static_cast<unsigned long long>(failures.load()), whole, members, digests.size(),
                fixed(sameP99, 3).c_str(), fixed(crossP99, 3).c_str(),
                fixed(static_cast<double>(same.quantile(0.5)) / 1e6, 3).c_str(),
                fixed(static_cast<double>(cross.quantile(0.5)) / 1e6, 3).c_str(), fast ? "met" : "missed");
    return pass ? 0 : 1;
}

// ---- B: the rules across nodes

struct Check {
    std::string name;
    std::function<std::string()> run;  // empty when it held, else what went wrong
};

int rules(const Options& o) {
    Site site(o);
    Members m(site);
    const std::string run = std::to_string(::getpid() % 10000);
    const std::string& other = o.sources.size() > 1 ? o.sources[1] : o.sources.front();
    const std::string& third = o.sources.size() > 2 ? o.sources[2] : o.sources.front();
    // One system operator for the checks that need one: a second log-in would end the first.
    const auto root = m.enter(o.sysop, "keep", 0, 0, true, {}, o.sysopPassword);
    if (!root || !m.admitted(*root)) {
        std::printf("B rules: FAIL: the system operator did not get in on n1: %s\n", root ? m.first(*root).substr(0, 80).c_str() : "");
        return 1;
    }
    const std::string rootTag = m[*root].tag;
    // A second Members for the checks after a refusal was read (reading one stops its reader).
    std::vector<std::unique_ptr<Members>> more;
    const auto fresh = [&]() -> Members& { return *more.emplace_back(std::make_unique<Members>(site)); };

    std::vector<Check> checks{
        {"one name on n1 and n2",
         [&]() -> std::string {
             Members& w = fresh();
             const std::string nick = "ann" + run;
             const auto a = w.enter(nick, "hall", 0, 0);
             if (!a || !w.admitted(*a)) return "the first did not get in";
             const auto b = w.enter(nick, "hall", 1, 1);
             if (!b || !w.admitted(*b)) return "the second did not get in";
             const std::string guest = "init|" + base::utf8ToGbk("过客");
             return w.first(*b).rfind(guest, 0) == 0 ? "" : "the second is not a guest: " + w.first(*b).substr(0, 60);
         }},
        {"MaxUserCount 2 filled from 3 nodes",
         [&]() -> std::string {
             Members& w = fresh();
             for (std::size_t k = 0; k < 3; ++k) {
                 const auto c = w.enter("c" + run + "x" + std::to_string(k), "pair", k, k);
                 if (!c || !w.admitted(*c)) return "c" + std::to_string(k) + " did not get in";
             }
             for (std::size_t k = 0; k < 2; ++k) {
                 const auto late = w.enter("late" + run + "x" + std::to_string(k), "pair", k, k, false);
                 if (!late) return "no stream for a latecomer";
                 if (!w.waitClosed(*late, 5s) || w.admitted(*late)) return "a latecomer on n" + std::to_string(k + 1) + " got in";
             }
             const std::string full = http::texts::kRoomFull.str();
             for (std::size_t late : {3u, 4u})
                 if (w.refusal(late).find(full) == std::string::npos) return "a refusal other than the full room's";
             return {};
         }},
        {"lock on n1, entry on n2",
         [&]() -> std::string {
             Members& w = fresh();
             if (!site.command(0, rootTag, "keep", "/lock")) return "/lock refused";
             const auto ann = w.enter("lk" + run, "keep", 1, 1, false);
             if (!ann || w.waitStarted(*ann, 5s)) return "entered a locked room";
             w.waitClosed(*ann, 5s);
             if (w.refusal(*ann).find(http::texts::kRoomLocked.str()) == std::string::npos) return "not the locked room's refusal";
             Members& after = fresh();
             if (!site.command(0, rootTag, "keep", "/unlock")) return "/unlock refused";
             const auto again = after.enter("lk2" + run, "keep", 1, 1);
             return again && after.admitted(*again) ? "" : "not admitted after /unlock";
         }},
        {"ban on n1, re-entry via n3",
         [&]() -> std::string {
             Members& w = fresh();
             const std::string nick = "bn" + run;
             const auto bob = w.enter(nick, "keep", 1, 1, true, other);
             if (!bob || !w.admitted(*bob)) return "bob did not get in";
             if (!site.command(0, rootTag, "keep", "/ban " + nick)) return "/ban refused";
             if (!w.waitClosed(*bob, 5s)) return "the banned stream stayed open";
             Members& next = fresh();
             const auto back = next.enter(nick, "keep", 2, 2, false, other);
             if (!back || next.waitStarted(*back, 5s)) return "the banned address got in via n3";
             next.waitClosed(*back, 5s);
             if (next.refusal(*back).find(http::texts::kAddressBanned.str()) == std::string::npos)
                 return "not the banned address's refusal";
             Members& last = fresh();
             const auto elsewhere = last.enter("ob" + run, "keep", 2, 2, true, third);
             std::string why = elsewhere && last.admitted(*elsewhere) ? "" : "another address was refused";
             site.command(0, rootTag, "keep", "/unban all");
             return why;
         }},
        {"/login on n1, the stream on n3",
         [&]() -> std::string {
             Members& w = fresh();
             const auto c = w.enter("lg" + run, "hall", 2, 0);
             if (!c || !w.admitted(*c)) return "not admitted: " + w.first(c.value_or(0));
             return w.waitFor(*c, [](const std::string& l) { return l.rfind("showuserlist|", 0) == 0; }, 5s) ? "" : "no user list";
         }},
        {"whisper n1 to n3",
         [&]() -> std::string {
             Members& w = fresh();
             const std::string eve = "ev" + run, bob = "wb" + run;
             const auto e = w.enter(eve, "hall", 0, 0);
             const auto b = w.enter(bob, "hall", 2, 2);
             if (!e || !b || !w.admitted(*e) || !w.admitted(*b)) return "not both in";
             std::string bobId;
             for (int i = 0; i < 100 && bobId.empty(); ++i, std::this_thread::sleep_for(20ms)) bobId = w.idOf(*e, bob);
             std::string eveId = w.idOf(*b, eve);
             if (bobId.empty() || eveId.empty()) return "no ids in the lists";
             if (!site.command(0, w[*e].tag, "hall", "/msg secret", {{"tousertag", bobId}, {"whisper", "yes"}}))
                 return "the whisper was refused";
             const std::string expected = "toyou|" + eveId + "|" + eve + "|secret";
             return w.waitFor(*b, [&](const std::string& l) { return l.rfind(expected, 0) == 0; }, 5s) ? "" : "bob did not hear it";
         }},
        {"50 concurrent /nick X",
         [&]() -> std::string {
             Members& w = fresh();
             constexpr int kChatters = 50;
             for (int i = 0; i < kChatters; ++i) {
                 const auto c = w.enter("nk" + run + "x" + std::to_string(i), "nicks", static_cast<std::size_t>(i % 3),
                                        static_cast<std::size_t>(i % 3));
                 if (!c || !w.admitted(*c)) return "chatter " + std::to_string(i) + " not in";
             }
             std::this_thread::sleep_for(500ms);
             const std::string name = "X" + run;
             std::vector<std::thread> askers;
             for (int i = 0; i < kChatters; ++i)
                 askers.emplace_back([&, i] { site.command(w[static_cast<std::size_t>(i)].node, w[static_cast<std::size_t>(i)].tag, "nicks", "/nick " + name); });
             for (auto& t : askers) t.join();
             const std::string refused = "system|" + base::utf8ToGbk("<font color=green>沃岑提示：系统目前已经有此名称:") +
                                         name + "</font>";
             const auto renamesOf = [&](std::size_t i) {
                 int renames = 0;
                 for (const std::string& l : w.lines(i)) renames += l.rfind("changename|", 0) == 0 && l.find("|" + name + "|") != std::string::npos;
                 return renames;
             };
             for (int i = 0; i < 200; ++i) {
                 bool all = true;
                 for (std::size_t c = 0; c < kChatters && all; ++c) all = renamesOf(c) >= 1;
                 if (all) break;
                 std::this_thread::sleep_for(20ms);
             }
             std::this_thread::sleep_for(500ms);
             int winners = 0;
             for (std::size_t c = 0; c < kChatters; ++c) {
                 if (renamesOf(c) != 1) return w[c].nick + " heard the rename " + std::to_string(renamesOf(c)) + " times";
                 const auto lines = w.lines(c);
                 winners += std::find(lines.begin(), lines.end(), refused) == lines.end();
             }
             return winners == 1 ? "" : std::to_string(winners) + " won";
         }},
    };
    std::string failed;
    int held = 0;
    for (const Check& check : checks) {
        std::string why;
        try {
            why = check.run();
        } catch (const std::exception& e) {
            why = e.what();
        }
        if (why.empty()) ++held;
        else failed += "; " + check.name + ": " + why;
    }
    const bool pass = held == static_cast<int>(checks.size());
    std::printf("B rules: %s: %d of %zu held%s\n", pass ? "PASS" : "FAIL", held, checks.size(), failed.c_str());
    return pass ? 0 : 1;
}

// ---- C to F: a fault, and what the members of the site see of it

// Distinct ids in the "userleft" lines a member heard.
std::size_t leftCount(const Members& m, std::size_t member) {
    std::set<std::string> ids;
    for (const std::string& l : m.lines(member))
        if (l.rfind("userleft|", 0) == 0) ids.insert(l.substr(9));
    return ids.size();
}

// The moment every watcher has heard `count` departures, in seconds after `since`; empty
// when the limit passed first.
std::optional<double> waitDepartures(const Members& m, const std::vector<std::size_t>& watchers, std::size_t count,
                                     double since, double limit) {
    for (;;) {
        bool all = true;
        for (std::size_t w : watchers) all = all && leftCount(m, w) >= count;
        if (all) return wallSeconds() - since;
        if (wallSeconds() - since > limit) return std::nullopt;
        std::this_thread::sleep_for(50ms);
    }
}

std::string openedAgain(const Site& site, std::size_t node, const std::string& room, const std::string& nick) {
    Members w(site);
    const auto c = w.enter(nick, room, node, node, true);
    return c && w.admitted(*c) ? "" : "a new chatter was not admitted on n" + std::to_string(node + 1);
}

// A node back from a fault may first find itself given up and join anew: tried once a
// second for up to 20 s.
std::string openedAgainSoon(const Site& site, std::size_t node, const std::string& room, const std::string& nick) {
    std::string why;
    for (int i = 0; i < 20; ++i) {
        if ((why = openedAgain(site, node, room, nick + "x" + std::to_string(i))).empty()) return why;
        std::this_thread::sleep_for(1s);
    }
    return why + " within 20 s";
}

// C: the victim node holds perNode chatters; the others' members hear each one leave,
// and the victims' tags open nothing on the nodes left.
int nodeKilled(const Options& o) {
    Site site(o);
    Members m(site);
    const std::size_t victim = static_cast<std::size_t>(o.victim - 1);
    const std::string run = std::to_string(::getpid() % 10000);
    std::vector<std::size_t> watchers, doomed;
    for (std::size_t k = 0; k < site.size(); ++k) {
        const int count = k == victim ? o.perNode : 5;
        for (int i = 0; i < count; ++i) {
            const auto c = m.enter("k" + run + "n" + std::to_string(k) + "x" + std::to_string(i), o.room, k, k, true);
            if (!c || !m.admitted(*c)) {
                std::printf("C node killed: FAIL: chatter %d on n%zu not admitted\n", i, k + 1);
                return 1;
            }
            (k == victim ? doomed : watchers).push_back(*c);
        }
    }
    std::this_thread::sleep_for(1s);
    const auto fault = readyForFault(o);
    if (!fault) {
        std::printf("C node killed: FAIL: the fault did not happen\n");
        return 1;
    }
    const auto took = waitDepartures(m, watchers, doomed.size(), *fault, o.window);
    std::size_t least = doomed.size();
    for (std::size_t w : watchers) least = std::min(least, leftCount(m, w));
    // An old tag must not open a stream on a node left.
    Members again(site);
    const auto ghost = again.open(m[doomed.front()].nick, m[doomed.front()].tag, o.room, (victim + 1) % site.size(), false);
    // Reaped, the tag is unknown: the log-in page's answer, not "already online".
    const bool refused = ghost && !again.waitStarted(*ghost, 5s) && again.waitClosed(*ghost, 5s) &&
                         again.refusal(*ghost).find(http::texts::kLoginFirst.str()) != std::string::npos;
    const bool pass = took && refused;
    std::printf("C node killed: %s: n%d held %zu chatters; every member of the others heard %zu of them leave%s; old tag %s\n",
                pass ? "PASS" : "FAIL", o.victim, doomed.size(), least,
                took ? (" in " + fixed(*took, 1) + " s").c_str() : (" (not all within " + fixed(o.window, 0) + " s)").c_str(),
                refused ? "refused as unknown" : "NOT refused as unknown");
    return pass ? 0 : 1;
}

// A line a second from each node, stamped; what arrives at the members tells how the
// site came through the fault.
class Chatter {
public:
    // Chatters that load one room together draw their sequence numbers from one counter.
    Chatter(const Site& site, const Members& m, const std::string& room, std::atomic<std::uint64_t>* seq = nullptr)
        : m_site(site), m_members(m), m_room(room), m_seqSource(seq ? seq : &m_ownSeq) {}

    void start(std::vector<std::size_t> senders, double perSecond) {
        m_thread = std::thread([this, senders, perSecond] {
            const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / perSecond));
            auto next = Clock::now();
            for (std::size_t i = 0; !m_stop; ++i) {
                std::this_thread::sleep_until(next += period);
                const std::size_t s = senders[i % senders.size()];
                const std::uint64_t seq = (*m_seqSource)++;
                ++m_attempted;
                const int phase = m_phaseBase + static_cast<int>(m_members[s].node);
                const std::int64_t asked = bench::steadyNanoseconds();
                if (m_site.command(m_members[s].node, m_members[s].tag, m_room, "/msg " + bench::markText({phase, seq, asked})))
                    ++m_sent;
                else
                    ++m_refused;
                m_slowestNs = std::max<std::int64_t>(m_slowestNs, bench::steadyNanoseconds() - asked);
            }
        });
    }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    ~Chatter() { stop(); }
    std::uint64_t sent() const { return m_sent; }
    std::uint64_t refused() const { return m_refused; }
    std::uint64_t attempted() const { return m_attempted; }
    double slowestAnswerSeconds() const { return static_cast<double>(m_slowestNs.load()) / 1e9; }
    // Lines from now on are marked with phases from `base` on, so a period's latencies stand apart.
    void phasesFrom(int base) { m_phaseBase = base; }

private:
    const Site& m_site;
    const Members& m_members;
    std::string m_room;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_phaseBase{1};
    std::atomic<std::uint64_t> m_ownSeq{0};
    std::atomic<std::uint64_t>* m_seqSource;
    std::atomic<std::uint64_t> m_attempted{0}, m_sent{0}, m_refused{0};
    std::atomic<std::int64_t> m_slowestNs{0};  // written by the sending thread only
};

std::optional<std::size_t> fillFew(Members& m, const Site& site, const Options& o, int perNode, const std::string& prefix,
                                   std::vector<std::size_t>& out) {
    for (std::size_t k = 0; k < site.size(); ++k)
        for (int i = 0; i < perNode; ++i) {
            const auto c = m.enter(prefix + "n" + std::to_string(k) + "x" + std::to_string(i), o.room, k, k, true);
            if (!c || !m.admitted(*c)) return k;
            out.push_back(*c);
        }
    return std::nullopt;
}

// D: Redis killed and started again: with its file, chat goes on and the lines lost are
// counted; without, the site restarts (streams closed) and takes chatters again.
int redisRestarted(const Options& o) {
    Site site(o);
    Members m(site);
    std::vector<std::size_t> all;
    const std::string label = "D redis restart (" + o.mode + ")";
    if (const auto bad = fillFew(m, site, o, 10, "d" + std::to_string(::getpid() % 10000), all)) {
        std::printf("%s: FAIL: a chatter on n%zu not admitted\n", label.c_str(), *bad + 1);
        return 1;
    }
    std::vector<std::size_t> senders;
    for (std::size_t k = 0; k < site.size(); ++k) senders.push_back(all[k * 10]);
    Chatter chatter(site, m, o.room);
    chatter.start(senders, 20);
    std::this_thread::sleep_for(2s);
    const auto fault = readyForFault(o);
    const auto back = fault ? waitStamp(o, "back", 60s) : std::nullopt;
    if (!back) {
        std::printf("%s: FAIL: Redis was not restarted\n", label.c_str());
        return 1;
    }
    // Until lines sent after the restart reach every member still open, or the window ends.
    const auto delivered = [&] {
        std::uint64_t sum = 0;
        for (int p = 1; p <= static_cast<int>(site.size()); ++p) sum += m.reader().deliveries(p);
        return sum;
    };
    const std::uint64_t atBack = delivered();
    double resumed = -1;
    while (wallSeconds() - *back < o.window) {
        std::size_t open = 0;
        for (std::size_t c : all) open += !m.closed(c);
        if (o.mode == "plain" && open == 0) break;
        if (open > 0 && delivered() >= atBack + 3 * open) {
            resumed = wallSeconds() - *back;
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(2s);
    chatter.stop();
    std::this_thread::sleep_for(1s);
    m.reader().stop();
    std::size_t closed = 0;
    // Lost: taken lines that a member still open never heard (the most any one missed), and
    // of them those the node said it was too busy for, on the sender's own stream.
    std::uint64_t lost = 0, lostLines = 0, busy = 0;
    for (std::size_t c : all) {
        const auto& stream = m.reader().stream(m[c].stream);
        if (stream.closed) {
            ++closed;
            continue;
        }
        const std::uint64_t missed = chatter.sent() > stream.marked ? chatter.sent() - stream.marked : 0;
        lost += missed;
        lostLines = std::max(lostLines, missed);
    }
    for (std::size_t s : senders)
        for (const std::string& line : m.lines(s)) busy += line == commands::kBusy.str();
    const std::string reopen = openedAgain(site, 0, o.room, "dr" + std::to_string(::getpid() % 10000));
    bool pass = false;
    std::string figures;
    if (o.mode == "aof") {
        pass = resumed >= 0 && closed == 0 && reopen.empty();
        figures = "chat resumed " + (resumed >= 0 ? fixed(resumed, 1) + " s after the restart" : std::string("NEVER")) +
                  "; " + std::to_string(closed) + " streams closed; lines refused " + std::to_string(chatter.refused()) +
                  " of " + std::to_string(chatter.attempted()) + ", lines lost " + std::to_string(lostLines) + " (" +
                  std::to_string(lost) + " deliveries; busy notices " + std::to_string(busy) + ")" +
                  ", slowest answer " + fixed(chatter.slowestAnswerSeconds(), 2) + " s";
    } else {
        pass = closed == all.size() && reopen.empty();
        figures = std::to_string(closed) + " of " + std::to_string(all.size()) + " streams closed by the site restart";
    }
    if (!reopen.empty()) figures += "; " + reopen;
    std::printf("%s: %s: %s\n", label.c_str(), pass ? "PASS" : "FAIL", figures.c_str());
    return pass ? 0 : 1;
}

// E: one node stopped under load; the others' latency holds, and the stopped one's
// members either catch up (a fresh list) or are closed and it takes chatters again.
int nodeStopped(const Options& o) {
    Site site(o);
    std::vector<std::unique_ptr<Members>> byNode;
    const std::size_t stopped = site.size() - 1;
    const std::string run = std::to_string(::getpid() % 10000);
    for (std::size_t k = 0; k < site.size(); ++k) {
        byNode.push_back(std::make_unique<Members>(site));
        for (int i = 0; i < 10; ++i) {
            const auto c = byNode[k]->enter("e" + run + "n" + std::to_string(k) + "x" + std::to_string(i), o.room, k, k, true);
            if (!c || !byNode[k]->admitted(*c)) {
                std::printf("E node stopped: FAIL: a chatter on n%zu not admitted\n", k + 1);
                return 1;
            }
        }
    }
    // Senders on the nodes that go on, sharing the rate.
    std::atomic<std::uint64_t> seq{0};
    std::vector<std::unique_ptr<Chatter>> load;
    for (std::size_t k = 0; k < stopped; ++k) {
        // A sender waits for each answer: one manages a few hundred lines a second.
        const int threads = std::max(1, static_cast<int>(o.rate / static_cast<double>(stopped) / 400));
        for (int t = 0; t < threads; ++t) {
            load.push_back(std::make_unique<Chatter>(site, *byNode[k], o.room, &seq));
            load.back()->start({static_cast<std::size_t>(t % 10)}, o.rate / static_cast<double>(stopped * threads));
        }
    }
    const auto p99Of = [&](int from, int to) {  // over the others' readers, phases by sender node
        bench::LatencyHistogram h;
        for (std::size_t k = 0; k < stopped; ++k)
            for (int p = from; p <= to; ++p) byNode[k]->reader().mergeLatencies(p, h);
        return h;
    };
    std::this_thread::sleep_for(5s);
    const auto fault = readyForFault(o);
    for (auto& l : load) l->phasesFrom(5);
    const auto back = fault ? waitStamp(o, "back", 120s) : std::nullopt;
    for (auto& l : load) l->stop();
    std::uint64_t sent = 0;
    for (const auto& l : load) sent += l->sent();
    if (!back) {
        std::printf("E node stopped: FAIL: the node was not stopped and continued\n");
        return 1;
    }
    std::this_thread::sleep_for(1s);
    const bench::LatencyHistogram before = p99Of(1, static_cast<int>(stopped));
    const bench::LatencyHistogram during = p99Of(5, 4 + static_cast<int>(stopped));
    const double p99Before = static_cast<double>(before.quantile(0.99)) / 1e6;
    const double p99During = static_cast<double>(during.quantile(0.99)) / 1e6;
    // The stopped node's members: closed (fenced), or given a fresh list since the stop.
    Members& slow = *byNode[stopped];
    std::size_t closed = 0, resynced = 0;
    const auto deadline = Clock::now() + std::chrono::duration<double>(o.window);
    for (;;) {
        closed = resynced = 0;
        for (std::size_t i = 0; i < slow.size(); ++i) {
            if (slow.closed(i)) { ++closed; continue; }
            int lists = 0;
            for (const std::string& l : slow.lines(i)) lists += l.rfind("showuserlist|", 0) == 0;
            resynced += lists >= 2;
        }
        if (closed + resynced == slow.size() || Clock::now() >= deadline) break;
        std::this_thread::sleep_for(100ms);
    }
    const std::string reopen = openedAgainSoon(site, stopped, o.room, "er" + run);
    const bool held = p99During <= std::max(2 * p99Before, p99Before + 2);
    const bool pass = (held || !o.latencyGates) && closed + resynced == slow.size() && reopen.empty();
    std::printf("E node stopped: %s: n%zu stopped %s s at %g lines/s (%llu lines sent in all); the others' p99 %s ms before, %s ms meanwhile; "
                "its %zu members: %zu resynced, %zu closed%s%s; latency target %s\n",
                pass ? "PASS" : "FAIL", stopped + 1, fixed(*back - *fault, 1).c_str(), o.rate,
                static_cast<unsigned long long>(sent), fixed(p99Before, 3).c_str(),
                fixed(p99During, 3).c_str(), slow.size(), resynced, closed, reopen.empty() ? "; takes chatters again" : "; ",
                reopen.c_str(), held ? "met" : "missed");
    return pass ? 0 : 1;
}

// F: a node cut off: the others hear its chatters leave; once back, it takes chatters
// again. (Its own side, fenced and /healthz, the script reads inside its namespace.)
int linkDown(const Options& o) {
    Site site(o);
    Members m(site);
    std::vector<std::size_t> all, watchers;
    const std::size_t cut = site.size() - 1;
    const std::string run = std::to_string(::getpid() % 10000);
    if (const auto bad = fillFew(m, site, o, 10, "f" + run, all)) {
        std::printf("F link down: FAIL: a chatter on n%zu not admitted\n", *bad + 1);
        return 1;
    }
    for (std::size_t c : all)
        if (m[c].node != cut) watchers.push_back(c);
    std::this_thread::sleep_for(1s);
    const auto fault = readyForFault(o);
    if (!fault) {
        std::printf("F link down: FAIL: the link was not cut\n");
        return 1;
    }
    const auto reaped = waitDepartures(m, watchers, 10, *fault, o.window);
    const auto back = waitStamp(o, "back", 120s);
    const std::string reopen = back ? openedAgainSoon(site, cut, o.room, "fr" + run) : "the link did not come back";
    const bool pass = reaped && *reaped <= 15 && reopen.empty();
    std::printf("F link down: %s: n%zu's chatters left the others' lists %s; %s\n", pass ? "PASS" : "FAIL", cut + 1,
                reaped ? (fixed(*reaped, 1) + " s after the cut").c_str() : "NEVER (within the window)",
                reopen.empty() ? "takes chatters again after the link returned" : reopen.c_str());
    return pass ? 0 : 1;
}

// ---- arguments

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    return parts;
}

void usage() {
    std::cerr << "usage: cluster_probe chat|rules|node-killed|redis-restarted|node-stopped|link-down\n"
                 "         --nodes HOST:PORT,HOST:PORT,... --sources ADDR[,ADDR...] [--room NAME] [--per-node N]\n"
                 "         [--rate LINES_PER_S] [--seconds S] [--window S] [--victim K] [--dir DIR]\n"
                 "         [--latency gate|figure]\n"
                 "         [--sysop NAME:PASSWORD] [--mode aof|plain]\n";
}

bool parse(int argc, char** argv, Options& o) {
    if (argc < 2) return false;
    o.scenario = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--nodes") {
            for (const std::string& part : splitCommas(value)) {
                const auto colon = part.rfind(':');
                if (colon == std::string::npos) return false;
                o.nodes.push_back({part.substr(0, colon), static_cast<unsigned short>(std::stoi(part.substr(colon + 1)))});
            }
        } else if (arg == "--sources") o.sources = splitCommas(value);
        else if (arg == "--room") o.room = value;
        else if (arg == "--per-node") o.perNode = std::stoi(value);
        else if (arg == "--rate") o.rate = std::stod(value);
        else if (arg == "--seconds") o.seconds = std::stod(value);
        else if (arg == "--window") o.window = std::stod(value);
        else if (arg == "--victim") o.victim = std::stoi(value);
        else if (arg == "--dir") o.dir = value;
        else if (arg == "--mode") o.mode = value;
        else if (arg == "--latency") o.latencyGates = value != "figure";
        else if (arg == "--sysop") {
            const auto colon = value.find(':');
            o.sysop = value.substr(0, colon);
            o.sysopPassword = colon == std::string::npos ? "" : value.substr(colon + 1);
        } else return false;
    }
    return !o.nodes.empty() && !o.sources.empty() && o.rate > 0 && o.perNode > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    try {
        if (!parse(argc, argv, o)) {
            usage();
            return 2;
        }
    } catch (const std::exception&) {
        usage();
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    bench::raiseFileLimit();
    const std::map<std::string, int (*)(const Options&)> scenarios{
        {"chat", chat},           {"rules", rules},           {"node-killed", nodeKilled},
        {"redis-restarted", redisRestarted}, {"node-stopped", nodeStopped}, {"link-down", linkDown}};
    const auto it = scenarios.find(o.scenario);
    if (it == scenarios.end()) {
        usage();
        return 2;
    }
    try {
        const int status = it->second(o);
        std::fflush(stdout);
        // Reader threads and open streams end with the process.
        std::_Exit(status);
    } catch (const std::exception& e) {
        std::printf("%s: FAIL: %s\n", o.scenario.c_str(), e.what());
        std::fflush(stdout);
        std::_Exit(1);
    }
}
