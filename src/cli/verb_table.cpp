/*
 * Sorts the words after a verb into positional words, one flag and named options, with one parser
 * for specs without options and another for specs with them. Arguments that do not fit end in
 * UsageError, so a handler can index words up to the count in its spec.
 */
#include "cli/verb_table.h"

namespace cli {
namespace {

Args countedWords(const ArgSpec& spec, const std::vector<std::string>& rest) {
    Args args;
    for (const std::string& word : rest) {
        if (!spec.flag.empty() && word == spec.flag) args.flag = true;
        else args.words.push_back(word);
    }
    if (args.words.size() != spec.words)
        throw UsageError("expected " + std::to_string(spec.words) + " argument" + (spec.words == 1 ? "" : "s") +
                         ", got " + std::to_string(args.words.size()));
    return args;
}

const Option* optionNamed(const ArgSpec& spec, std::string_view word) {
    for (const Option& option : spec.options)
        if (option.name == word) return &option;
    return nullptr;
}

Args wordsAmongOptions(const ArgSpec& spec, const std::vector<std::string>& rest) {
    Args args;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const std::string& word = rest[i];
        const Option* option = optionNamed(spec, word);
        // The next word is the value whatever it looks like, even another option's name, and a
        // repeated option keeps its last value. The key is the spec's own view, so it does not
        // depend on rest staying alive.
        if (option && i + 1 < rest.size()) args.options[option->name] = rest[++i];
        else if (!spec.flag.empty() && word == spec.flag) args.flag = true;
        else if (args.words.size() < spec.words && word.rfind("--", 0) != 0) args.words.push_back(word);
        else throw UsageError("unexpected argument \"" + word + "\"");
    }
    if (args.words.size() < spec.words) throw UsageError(std::string(spec.wordName) + " is missing");
    for (const Option& option : spec.options)
        if (option.required && !args.options.contains(option.name))
            throw UsageError(std::string(option.name) + " is missing");
    return args;
}

}  // namespace

Args parseArgs(const ArgSpec& spec, const std::vector<std::string>& rest) {
    return spec.options.empty() ? countedWords(spec, rest) : wordsAmongOptions(spec, rest);
}

}  // namespace cli
