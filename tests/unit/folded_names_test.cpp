/*
 * Checks an index that finds stored names by their folded form and returns them in their stored
 * spelling. The index calls a loader when it has no copy or the copy is too old, and the fake
 * loader counts those calls, which shows when the index answered from memory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/name_fold.h"
#include "store/folded_names.h"

namespace {

using store::FoldedNames;

// The loader's calls, and what it answers.
struct Loads {
    int calls = 0;
    // An empty optional plays a failed read, while an empty vector would be a database without
    // names.
    std::optional<std::vector<std::string>> names;
    FoldedNames::Loader loader() {
        // The lambda holds a pointer to this object, so Loads must outlive any loader taken from
        // it.
        return [this] {
            ++calls;
            return names;
        };
    }
};

TEST(FoldedNames, LoadsOnceWhileFreshAndKnowsItsOwnRegistrationsAtOnce) {
    FoldedNames index(std::chrono::hours(1));
    Loads loads{0, std::vector<std::string>{"boss", "ann"}};
    EXPECT_EQ(index.namesFolding(base::foldName("BOSS"), loads.loader()), std::vector<std::string>{"boss"});
    EXPECT_TRUE(index.namesFolding(base::foldName("bob"), loads.loader()).empty());
    // Added after the load, yet found without another one: calls is still 1 below.
    index.add("Bob");
    EXPECT_EQ(index.namesFolding(base::foldName("bob"), loads.loader()), std::vector<std::string>{"Bob"});
    EXPECT_EQ(loads.calls, 1);

    // Another database: the old names say nothing about it.
    index.forget();
    loads.names = std::vector<std::string>{"carol"};
    EXPECT_TRUE(index.namesFolding(base::foldName("boss"), loads.loader()).empty());
    EXPECT_EQ(loads.calls, 2);
}

// With an age limit of zero each lookup calls the loader, and the failed read counts as well,
// hence three calls.
TEST(FoldedNames, AnOldCopyIsReadAgainAndAFailedReadKeepsIt) {
    FoldedNames index(std::chrono::seconds(0));  // always old
    Loads loads{0, std::vector<std::string>{"boss"}};
    EXPECT_EQ(index.namesFolding("boss", loads.loader()).size(), 1u);
    loads.names = std::vector<std::string>{"boss", "eve"};
    EXPECT_EQ(index.namesFolding("eve", loads.loader()).size(), 1u) << "a user registered elsewhere";
    loads.names.reset();
    EXPECT_EQ(index.namesFolding("eve", loads.loader()).size(), 1u) << "a failing database keeps the copy";
    EXPECT_EQ(loads.calls, 3);
}

}  // namespace
