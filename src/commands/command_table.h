// The command words of every family, merged into one table that the dispatcher looks up.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <string_view>

#include "commands/command_context.h"

namespace commands {

class CommandTable {
public:
    // The rows must outlive the table. Throws std::logic_error naming the word when two
    // rows share a name: a word routed twice is a fault of the build, not of a request.
    explicit CommandTable(std::initializer_list<CommandFamily> families);

    // The row whose name is exactly the word (case-sensitive), or nullptr.
    const CommandRow* find(std::string_view word) const;
    std::size_t size() const { return m_rows.size(); }
    template <class Fn>
    void forEachWord(Fn&& fn) const {
        for (const auto& entry : m_rows) fn(entry.first);
    }

private:
    std::map<std::string_view, const CommandRow*, std::less<>> m_rows;
};

}  // namespace commands
