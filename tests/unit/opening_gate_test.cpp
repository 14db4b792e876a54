// How many openings of one address run at once, and in what order the rest follow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/opening_gate.h"

namespace {

TEST(OpeningGate, AnAddressPastItsBoundWaitsInOrderOthersGoOn) {
    http::OpeningGate gate(2);
    std::vector<std::string> ran;
    auto job = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
    for (const char* name : {"a1", "a2", "a3", "a4"}) gate.enter("10.0.0.1", job(name));
    gate.enter("10.0.0.2", job("b1"));
    EXPECT_EQ(ran, (std::vector<std::string>{"a1", "a2", "b1"}));
    EXPECT_EQ(gate.waiting("10.0.0.1"), 2u);

    gate.done("10.0.0.1");  // a1 over: a3 takes its place
    EXPECT_EQ(ran.back(), "a3");
    gate.done("10.0.0.1");
    EXPECT_EQ(ran.back(), "a4");
    EXPECT_EQ(gate.waiting("10.0.0.1"), 0u);

    // Once every opening is over the address starts afresh.
    gate.done("10.0.0.1");
    gate.done("10.0.0.1");
    gate.enter("10.0.0.1", job("a5"));
    gate.enter("10.0.0.1", job("a6"));
    EXPECT_EQ(ran.back(), "a6");
    EXPECT_EQ(gate.waiting("10.0.0.1"), 0u);
}

}  // namespace
