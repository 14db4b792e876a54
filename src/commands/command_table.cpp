/*
 * Indexes the rows of the given families by command word, keeping pointers and name views instead
 * of copies. A repeated word makes emplace insert nothing, which the constructor turns into an
 * exception.
 */
#include "commands/command_table.h"

#include <stdexcept>
#include <string>

namespace commands {

CommandTable::CommandTable(std::initializer_list<CommandFamily> families) {
    for (const CommandFamily& family : families)
        for (const CommandRow& row : family)
            if (!m_rows.emplace(row.name, &row).second)
                throw std::logic_error("command word routed twice: " + std::string(row.name));
}

const CommandRow* CommandTable::find(std::string_view word) const {
    const auto it = m_rows.find(word);
    return it == m_rows.end() ? nullptr : it->second;
}

}  // namespace commands
