// The rows a select returned, as text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace store {

// Names and values are GBK. A NULL is nothing; numbers are general-format text,
// dates "yyyy-MM-dd HH:mm:ss", yes/no columns 1 or 0.
struct QueryResult {
    using Row = std::vector<std::optional<std::string>>;

    std::vector<std::string> columns;
    std::vector<Row> rows;

    // Column names compare without case: PostgreSQL folds PmtLock to pmtlock.
    std::optional<std::size_t> columnIndex(std::string_view name) const;
    // The value in the named column of a row; nothing for NULL or an unknown column.
    std::optional<std::string> value(std::size_t row, std::string_view column) const;
};

}  // namespace store
