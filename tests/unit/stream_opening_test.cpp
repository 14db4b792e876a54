#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "engine/chat_state.h"
#include "engine/membership.h"
#include "engine/password_budget.h"
#include "engine/stream_opening.h"
#include "store/log.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

using testing_support::FakeStream;

// Holds what is queued until flush(), as a socket's stream does until its write turn.
class QueuingStream : public FakeStream {
public:
    using FakeStream::FakeStream;
    bool enqueue(engine::PushLine line) override {
        std::scoped_lock lock(m_mutex);
        m_queued.push_back(std::move(line));
        return m_queued.size() == 1;
    }
    void flush() override {
        std::vector<engine::PushLine> queued;
        {
            std::scoped_lock lock(m_mutex);
            queued.swap(m_queued);
        }
        for (auto& line : queued) send(std::move(line));
    }

private:
    std::mutex m_mutex;
    std::vector<engine::PushLine> m_queued;
};

struct OpeningFixture : ::testing::Test {
    testing_support::TempDir logs;
    testing_support::RecordingView view;
    testing_support::FakeDatabase db;
    engine::ChatState state;
    engine::Membership membership{state, view, db, [](std::function<void()> work) { work(); }};
    engine::PasswordBudget budget;
    engine::StreamOpening opening{state, membership, db, budget};

    void SetUp() override {
        store::setLogDirectory(logs.path());
        engine::Channel hall;
        hall.ChannelName = "hall";
        hall.IsSystem = true;
        hall.MaxUserCount = 10;
        state.addRoom(hall);
    }
    void TearDown() override { store::setLogDirectory("."); }
};

// The entry is stamped on the user's row only for a name its chatter proved: a guest,
// or a registered name entered without its password (it enters under a guest name),
// writes nothing.
TEST_F(OpeningFixture, OnlyAProvedNameRecordsTheEntry) {
    db.AddUser("ann", "pw", "1.1.1.1");
    struct Case {
        const char* name;
        const char* user;
        bool verifiedAtLogin;
        bool recorded;
    };
    const Case cases[] = {
        {"guest", "visitor", false, false},
        {"registered, not proved", "ann", false, false},
        {"registered, proved at /login", "ann", true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        db.entries.clear();
        const std::string address = "10.0.0." + std::to_string(++n);
        auto stream = std::make_shared<FakeStream>(address, static_cast<std::uint64_t>(n));
        engine::EntryRequest request;
        request.tag = state.issueTag({c.user, c.verifiedAtLogin}, address);
        request.channel = "hall";
        request.user = c.user;
        const auto refusal = opening.open(stream, request);
        ASSERT_FALSE(refusal) << c.name << ": refused " << static_cast<int>(*refusal);
        if (c.recorded) {
            ASSERT_EQ(db.entries.size(), 1u) << c.name;
            EXPECT_EQ(db.entries[0].first, c.user) << c.name;
            EXPECT_EQ(db.users.at(c.user).ip, address) << c.name;
        } else {
            EXPECT_TRUE(db.entries.empty()) << c.name;
        }
        stream->close();
        state.removeChatter("hall", request.tag);
    }
}

// The room's writes may wait for a turn that lingers under load; the newcomer's own
// first lines must not wait with them, in a room of any size.
TEST_F(OpeningFixture, TheNewcomersFirstLinesLeaveAtOnceAndTheRoomsWritesAreOwed) {
    std::vector<std::shared_ptr<engine::PushStream>> owed;
    engine::Membership owing{state, view, db, [](std::function<void()> work) { work(); },
                             [&](std::vector<std::shared_ptr<engine::PushStream>> streams) {
                                 owed.insert(owed.end(), streams.begin(), streams.end());
                             }};
    engine::StreamOpening owingOpening{state, owing, db, budget};
    for (int i = 1; i <= 3; ++i) {
        const std::string address = "10.0.1." + std::to_string(i);
        const auto stream = std::make_shared<QueuingStream>(address, static_cast<std::uint64_t>(i));
        engine::EntryRequest request;
        request.tag = state.issueTag({"visitor" + std::to_string(i), false}, address);
        request.channel = "hall";
        request.user = "visitor" + std::to_string(i);
        owed.clear();
        const auto refusal = owingOpening.open(stream, request);
        ASSERT_FALSE(refusal) << i << ": refused " << static_cast<int>(*refusal);
        const auto messages = stream->messages();
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
            return m.rfind("init|visitor" + std::to_string(i) + "|", 0) == 0;
        })) << i;
        EXPECT_EQ(std::count(owed.begin(), owed.end(), stream), 0) << i;
        EXPECT_EQ(owed.size(), static_cast<std::size_t>(i - 1)) << "the members before " << i;
        for (const auto& member : owed) member->flush();  // their turn
    }
}

}  // namespace
