/*
 * Cuts an action value at its blanks, then moves empty words back and ends the list at the first
 * one left.
 */
#include "http/action_words.h"

#include <utility>

namespace http {

std::vector<std::string> splitActionWords(std::string_view action) {
    std::vector<std::string> words;
    std::size_t start = 0;
    for (std::size_t blank = action.find(' '); blank != std::string_view::npos; blank = action.find(' ', start)) {
        words.emplace_back(action.substr(start, blank - start));
        start = blank + 1;
    }
    words.emplace_back(action.substr(start));

    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        // Three blanks, "a   b", split into "a", "", "", "b"; the pass makes "a", "", "b", "" and
        // the cut leaves "a", "".
        if (words[i].empty()) std::swap(words[i], words[i + 1]);
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].empty()) {
            words.resize(i + 1);
            break;
        }
    }
    return words;
}

}  // namespace http
