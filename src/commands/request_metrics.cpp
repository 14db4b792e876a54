/*
 * Maps a command word to its counter slot through a table filled once from the command table;
 * countRequest then only looks the word up and adds one.
 */
#include "commands/request_metrics.h"

#include <functional>
#include <map>
#include <string>

#include "base/metrics.h"
#include "commands/prase_action.h"

namespace commands {
namespace {

struct WordSlots {
    // std::less<> lets find take a string_view without building a std::string.
    std::map<std::string, std::size_t, std::less<>> slots;
    std::size_t unknown = 0;
};

// Built once; read afterwards without a lock.
const WordSlots& wordSlots() {
    // The first caller runs the lambda and concurrent callers wait for it; registerRequestWords
    // serves to make that first call.
    static const WordSlots table = [] {
        WordSlots w;
        commandTable().forEachWord(
            [&](std::string_view word) { w.slots.emplace(std::string(word), base::metrics().requests.slot(word)); });
        w.unknown = base::metrics().requests.slot("unknown");
        return w;
    }();
    return table;
}

}  // namespace

void registerRequestWords() { wordSlots(); }

void countRequest(std::string_view word) {
    const WordSlots& w = wordSlots();
    const auto it = w.slots.find(word);
    base::metrics().requests.add(it == w.slots.end() ? w.unknown : it->second);
}

}  // namespace commands
