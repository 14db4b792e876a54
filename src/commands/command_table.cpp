#include "http/command_table.h"

#include <stdexcept>
#include <string>

namespace http {

CommandTable::CommandTable(std::initializer_list<commands::CommandFamily> families) {
    for (const commands::CommandFamily& family : families)
        for (const commands::CommandRow& row : family)
            if (!m_rows.emplace(row.name, &row).second)
                throw std::logic_error("command word routed twice: " + std::string(row.name));
}

const commands::CommandRow* CommandTable::find(std::string_view word) const {
    const auto it = m_rows.find(word);
    return it == m_rows.end() ? nullptr : it->second;
}

}  // namespace http
