// The pending usertags as indexed against the rules they follow, written out as the plain
// list walk they replaced: what is kept, what a take opens, what each address holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "engine/in_memory_room_store.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kPerAddress = 3;
// Both caps are small so that short step lists reach them: one address fills its three, and two
// full addresses fill all six.
constexpr int kCap = 6;  // MaxOnline: the cap of all waiting tags
constexpr auto kLifetime = 60s;

// The rules as one list, oldest first, each step a walk over all of it.
class ListModel {
public:
    // The order matters. Expired tags go first, so they use up no room under either cap. The
    // address's own cap comes next, so a busy address loses its own oldest tag before the cap of
    // all can cost another address one.
    void store(const std::string& tag, const std::string& address, Clock::time_point now) {
        std::erase_if(m_entries, [&](const Entry& e) { return expired(e, now); });
        // Tags with no address skip this cap and are held back only by the cap of all.
        if (!address.empty())
            while (countFrom(address) >= kPerAddress) eraseFirst([&](const Entry& e) { return e.address == address; });
        while (m_entries.size() >= kCap) m_entries.erase(m_entries.begin());
        m_entries.push_back({tag, address, now});
    }
    // Walks from the oldest copy of the tag and stops at the first one that decides the result.
    // Several copies of a tag can wait at once, and a successful take removes just one.
    bool take(const std::string& tag, const std::string& address, Clock::time_point now) {
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->tag != tag) continue;
            // Expiry is checked before the address, so an expired copy ends the take whoever owns
            // it, even when a newer live copy follows. It is erased on the way, so the next take
            // can reach the newer one.
            if (expired(*it, now)) {
                m_entries.erase(it);
                return false;
            }
            // A copy stored without an address opens for anyone; one with an address is passed
            // over for others and stays in the list.
            if (!it->address.empty() && it->address != address) continue;
            m_entries.erase(it);
            return true;
        }
        return false;
    }
    // Filters without erasing: after a wait, expired entries remain in the list until a store or a
    // take removes them.
    std::vector<std::string> live(Clock::time_point now) const {
        std::vector<std::string> tags;
        for (const Entry& e : m_entries)
            if (!expired(e, now)) tags.push_back(e.tag);
        return tags;
    }
    std::size_t liveFrom(const std::string& address, Clock::time_point now) const {
        return static_cast<std::size_t>(
            std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.address == address && !expired(e, now); }));
    }

private:
    struct Entry {
        std::string tag;
        std::string address;
        Clock::time_point issued;
    };
    // The lifetime's end counts as expired: with 60 seconds, a tag is live at 59 and gone at 60.
    static bool expired(const Entry& e, Clock::time_point now) { return now - e.issued >= kLifetime; }
    // Counts expired entries too, which is right only because store() erases them before it asks.
    std::size_t countFrom(const std::string& address) const {
        return static_cast<std::size_t>(
            std::count_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.address == address; }));
    }
    template <typename Match>
    void eraseFirst(Match match) {
        const auto it = std::find_if(m_entries.begin(), m_entries.end(), match);
        if (it != m_entries.end()) m_entries.erase(it);
    }
    std::vector<Entry> m_entries;
};

struct Step {
    enum Kind { Store, Take, Wait } kind;
    std::string tag;
    std::string address;
    int seconds = 0;  // Wait only
};

// The store and the model, fed the same steps, checked after every one.
struct Pair {
    engine::InMemoryRoomStore store;
    ListModel model;
    Clock::time_point now{};
    // The store's clock reads this object's now through the captured this, so a Wait step moves
    // store and model together. A Pair must not be copied or moved after construction, or the
    // store would go on reading the old object.
    Pair() {
        store.setAddressLimits({.pendingTags = kPerAddress, .tagLifetime = kLifetime});
        store.setMaxOnlineOverride(kCap);
        store.setClock([this] { return now; });
    }
    void run(const Step& step, const std::string& context) {
        switch (step.kind) {
            case Step::Store:
                store.addPendingTag(step.tag, step.address);
                model.store(step.tag, step.address, now);
                break;
            case Step::Take:
                EXPECT_EQ(store.takePendingTag(step.tag, step.address).has_value(), model.take(step.tag, step.address, now))
                    << context;
                break;
            case Step::Wait:
                now += std::chrono::seconds(step.seconds);
                break;
        }
        // Both lists are sorted because the store's order is not under test. They stay vectors,
        // not sets, so a tag waiting twice must appear twice on both sides.
        auto kept = store.pendingTags();
        auto expected = model.live(now);
        std::sort(kept.begin(), kept.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(kept, expected) << context;
        for (const char* address : {"10.0.0.1", "10.0.0.2"})
            EXPECT_EQ(store.pendingTagsFrom(address), model.liveFrom(address, now)) << context << " from " << address;
    }
};

Step store(std::string tag, std::string address = "10.0.0.1") { return {Step::Store, std::move(tag), std::move(address)}; }
Step take(std::string tag, std::string address = "10.0.0.1") { return {Step::Take, std::move(tag), std::move(address)}; }
Step wait(int seconds) { return {Step::Wait, {}, {}, seconds}; }

TEST(PendingTagIndex, FollowsTheListsRulesStepByStep) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"one-time use", {store("a"), take("a"), take("a")}},
        {"expiry at the lifetime, not before", {store("a"), store("b"), wait(59), take("a"), wait(1), take("b"), store("c")}},
        {"an expired copy met first opens nothing",
         {store("a", ""), wait(30), store("a", ""), wait(30), take("a"), take("a")}},
        {"an address at its cap loses its own oldest",
         {store("x", "10.0.0.2"), store("a"), store("b"), store("c"), store("d"), take("a"), take("b"), take("x", "10.0.0.2")}},
        {"the cap of all drops the oldest of all",
         {store("a"), store("b", "10.0.0.2"), store("c", ""), store("d", "10.0.0.2"), store("e", ""), store("f", ""),
          store("g", ""), take("a"), take("b", "10.0.0.2"), take("c")}},
        {"another address's copy stays for its owner",
         {store("a", "10.0.0.2"), store("a"), take("a", "10.0.0.2"), take("a", "10.0.0.2"), take("a")}},
        {"tags of no address count against none",
         {store("a", ""), store("b", ""), store("c", ""), store("d", ""), store("e"), take("a", "10.0.0.9")}},
    };
    for (const Case& c : cases) {
        // A fresh pair for each case, so no tag or elapsed time carries over.
        Pair pair;
        for (std::size_t i = 0; i < c.steps.size(); ++i) pair.run(c.steps[i], std::string(c.name) + ", step " + std::to_string(i));
    }
}

// Long mixed runs find what the table's short ones miss: a stale entry in one of the
// indexes shows up only after many stores and takes.
TEST(PendingTagIndex, AgreesWithTheListOverLongMixedRuns) {
    // The fixed seed gives the same steps every time, so a failing run and step number can be
    // found again.
    std::mt19937 random(29);
    const char* addresses[] = {"", "10.0.0.1", "10.0.0.2"};
    for (int run = 0; run < 20; ++run) {
        Pair pair;
        for (int i = 0; i < 300; ++i) {
            // Twelve names against a cap of six make repeated copies and takes of absent tags both
            // common.
            const std::string tag = "t" + std::to_string(random() % 12);
            const std::string address = addresses[random() % 3];
            const unsigned what = random() % 10;
            // Of ten values, 0 to 4 store, 5 to 8 take and 9 waits. A wait is at most 39 seconds,
            // so a tag outlives any single wait and expires over several.
            const Step step = what < 5 ? store(tag, address) : what < 9 ? take(tag, address) : wait(static_cast<int>(random() % 40));
            pair.run(step, "run " + std::to_string(run) + ", step " + std::to_string(i));
            // Stops at the first disagreement, since the two states have parted and later steps
            // would only repeat the failure.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
