#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/verb_table.h"

namespace {

using cli::ArgSpec;
using cli::Option;

constexpr Option kTopicAndOps[] = {{"--topic", true}, {"--ops", false}};
constexpr ArgSpec kOneName{.words = 1};
constexpr ArgSpec kNameAndFlag{.words = 1, .flag = "--sysop"};
constexpr ArgSpec kNameAmongOptions{.words = 1, .options = kTopicAndOps, .wordName = "the room's name"};

// What parseArgs made of the words, or the usage line it threw.
std::string parsed(const ArgSpec& spec, const std::vector<std::string>& rest) {
    try {
        const cli::Args args = cli::parseArgs(spec, rest);
        std::string out;
        for (const std::string& word : args.words) out += "[" + word + "]";
        if (args.flag) out += " flag";
        for (const auto& [name, value] : args.options) out += " " + std::string(name) + "=" + value;
        return out;
    } catch (const cli::UsageError& e) {
        return "usage: " + e.line();
    }
}

TEST(VerbTable, ArgumentsFitTheRowOrSayWhy) {
    struct Case {
        const ArgSpec* spec;
        std::vector<std::string> rest;
        std::string expected;
    };
    const Case cases[] = {
        {&kOneName, {"bob"}, "[bob]"},
        {&kOneName, {}, "usage: expected 1 argument, got 0"},
        {&kOneName, {"a", "b"}, "usage: expected 1 argument, got 2"},
        // A flag may stand anywhere and is not counted; among counted words "--x" is a word.
        {&kNameAndFlag, {"--sysop", "bob", "--sysop"}, "[bob] flag"},
        {&kNameAndFlag, {"--topic", "bob"}, "usage: expected 1 argument, got 2"},
        {&kNameAmongOptions, {"hall", "--topic", "hi"}, "[hall] --topic=hi"},
        {&kNameAmongOptions, {"--ops", "a#", "--topic", "hi", "hall", "--ops", "b#"}, "[hall] --ops=b# --topic=hi"},
        {&kNameAmongOptions, {"hall", "side", "--topic", "hi"}, "usage: unexpected argument \"side\""},
        // An option without its value is no option, and never a name.
        {&kNameAmongOptions, {"hall", "--topic"}, "usage: unexpected argument \"--topic\""},
        {&kNameAmongOptions, {"--topic", "hi"}, "usage: the room's name is missing"},
        {&kNameAmongOptions, {"hall"}, "usage: --topic is missing"},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(*c.spec, c.rest), c.expected) << testing::PrintToString(c.rest);
}

struct Calls {
    std::vector<std::string> seen;
};

int record(Calls& calls, const cli::Args& args) {
    calls.seen.push_back(args.words.empty() ? "-" : args.words[0]);
    return 7;
}

constexpr cli::VerbRow<Calls> kRows[] = {{"show", {.words = 1}, &record}, {"list", {}, &record}};

TEST(VerbTable, OnlyAFittingVerbRuns) {
    Calls calls;
    EXPECT_EQ(cli::runVerb<Calls>(kRows, "show", {"x"}, calls), 7);
    EXPECT_THROW(cli::runVerb<Calls>(kRows, "show", {}, calls), cli::UsageError);
    try {
        cli::runVerb<Calls>(kRows, "drop", {}, calls);
        ADD_FAILURE() << "an unknown verb ran";
    } catch (const cli::UsageError& e) {
        EXPECT_EQ(e.line(), "unknown command \"drop\"");
    }
    EXPECT_EQ(calls.seen, std::vector<std::string>{"x"}) << "a misfit never reaches the handler";
}

}  // namespace
