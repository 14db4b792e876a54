// The verbs of a shell command family, each with the arguments it takes, so that the
// usage errors come from the table and a handler holds only its work.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

// A usage error: the one line; the family adds its own pointer to the usage.
class UsageError {
public:
    explicit UsageError(std::string line) : m_line(std::move(line)) {}
    const std::string& line() const { return m_line; }

private:
    std::string m_line;
};

// "--name VALUE".
struct Option {
    std::string_view name;
    bool required = false;
};

// What a verb takes. Without options the words are counted after every flag is taken out
// ("expected 1 argument, got 2"); with options they are read in order, and a word that
// fits nowhere is "unexpected".
struct ArgSpec {
    std::size_t words = 0;
    std::string_view flag = {};            // may stand anywhere, any number of times
    std::span<const Option> options = {};
    std::string_view wordName = {};        // said when a word is missing among options
};

struct Args {
    std::vector<std::string> words;
    bool flag = false;
    std::map<std::string_view, std::string, std::less<>> options;

    std::optional<std::string> option(std::string_view name) const {
        const auto found = options.find(name);
        if (found == options.end()) return std::nullopt;
        return found->second;
    }
};

// Throws UsageError when rest does not fit spec.
Args parseArgs(const ArgSpec& spec, const std::vector<std::string>& rest);

template <class Context>
struct VerbRow {
    std::string_view verb;
    ArgSpec args;
    int (*run)(Context&, const Args&);
};

template <class Context>
using VerbFamily = std::span<const VerbRow<Context>>;

// Finds the verb's row, checks its arguments and runs it. Throws UsageError for an
// unknown verb or arguments that do not fit.
template <class Context>
int runVerb(VerbFamily<Context> family, const std::string& verb, const std::vector<std::string>& rest,
            Context& context) {
    for (const VerbRow<Context>& row : family)
        if (row.verb == verb) return row.run(context, parseArgs(row.args, rest));
    throw UsageError("unknown command \"" + verb + "\"");
}

}  // namespace cli
