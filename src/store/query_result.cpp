#include "store/query_result.h"

#include <algorithm>

namespace store {
namespace {

bool equalNoCase(std::string_view a, std::string_view b) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return fold(x) == fold(y); });
}

}  // namespace

std::optional<std::size_t> QueryResult::columnIndex(std::string_view name) const {
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (equalNoCase(columns[i], name)) return i;
    return std::nullopt;
}

std::optional<std::string> QueryResult::value(std::size_t row, std::string_view column) const {
    const auto index = columnIndex(column);
    if (!index || row >= rows.size() || *index >= rows[row].size()) return std::nullopt;
    return rows[row][*index];
}

}  // namespace store
