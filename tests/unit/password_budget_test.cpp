/*
 * Runs the per-address password budget on a clock that moves only when a test moves it, so refills
 * come out exact and nothing sleeps. Each test hands the clock's function to the budget, takes
 * permits with tryAcquire and counts what was granted. Covered are one address's burst and refill,
 * the bound on permits held at once, and the dropping of idle addresses.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/password_budget.h"

namespace {

using namespace std::chrono_literals;
using engine::PasswordBudget;

struct FakeClock {
    std::chrono::steady_clock::time_point now{};
    // The function captures this, so the clock must stay in place and outlive the budget; the
    // tests declare it first.
    PasswordBudget::Clock fn() {
        return [this] { return now; };
    }
};

TEST(PasswordBudget, AnAddressSpendsItsBurstThenItsRate) {
    FakeClock clock;
    PasswordBudget budget({.perSecond = 5, .burst = 10, .inFlight = 100}, clock.fn());
    int granted = 0;
    // Each permit is a temporary that dies with its statement, so the in-flight limit of 100 plays
    // no part here.
    for (int i = 0; i < 30; ++i) granted += static_cast<bool>(budget.tryAcquire("10.0.0.1"));
    EXPECT_EQ(granted, 10) << "the burst, at once";
    EXPECT_TRUE(budget.spent("10.0.0.1"));
    EXPECT_FALSE(budget.spent("10.0.0.2")) << "another address has its own budget";
    EXPECT_TRUE(budget.tryAcquire("10.0.0.2"));

    clock.now += 1s;
    EXPECT_FALSE(budget.spent("10.0.0.1")) << "asking spends nothing";
    granted = 0;
    for (int i = 0; i < 30; ++i) granted += static_cast<bool>(budget.tryAcquire("10.0.0.1"));
    EXPECT_EQ(granted, 5) << "one second refills five";

    clock.now += 1h;
    granted = 0;
    for (int i = 0; i < 30; ++i) granted += static_cast<bool>(budget.tryAcquire("10.0.0.1"));
    EXPECT_EQ(granted, 10) << "a long pause refills no more than the burst";
}

TEST(PasswordBudget, HashesInFlightAreBoundedAcrossAddresses) {
    FakeClock clock;
    PasswordBudget budget({.perSecond = 5, .burst = 10, .inFlight = 3}, clock.fn());
    std::vector<PasswordBudget::Permit> held;
    for (const char* address : {"a", "b", "c"}) held.push_back(budget.tryAcquire(address));
    for (const auto& permit : held) EXPECT_TRUE(permit);
    EXPECT_FALSE(budget.tryAcquire("d"));
    // "d" was granted nothing yet, but spent() also reports the shared bound of three.
    EXPECT_TRUE(budget.spent("d"));
    held.pop_back();  // one hash done
    EXPECT_TRUE(budget.tryAcquire("d"));
}

TEST(PasswordBudget, IdleAddressesAreForgotten) {
    FakeClock clock;
    PasswordBudget budget({}, clock.fn());
    // Division and remainder give 5000 distinct addresses, the last being 10.1.19.135.
    for (int i = 0; i < 5000; ++i) budget.tryAcquire("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    clock.now += 1min;
    budget.tryAcquire("10.9.9.9");
    EXPECT_LT(budget.trackedAddresses(), 10u);
}

}  // namespace
