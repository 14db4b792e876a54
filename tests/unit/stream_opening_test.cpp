#include <gtest/gtest.h>

#include "engine/chat_state.h"
#include "engine/membership.h"
#include "engine/password_budget.h"
#include "engine/stream_opening.h"
#include "store/log.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace {

using testing_support::FakeStream;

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

}  // namespace
