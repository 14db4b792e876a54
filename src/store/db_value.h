// A value bound to a statement's parameter; never pasted into the statement's text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/date_time.h"

namespace store {

// A date-time parameter (a bare double would bind as a number).
struct DbDate {
    base::DateTime value = 0;
};

class DbValue {
public:
    // Text is GBK; bool binds as 0/1, which every backend takes for a yes/no column.
    using Storage = std::variant<std::monostate, std::string, long long, double, bool, DbDate>;

    DbValue() = default;  // NULL
    DbValue(std::nullptr_t) {}
    DbValue(std::string text) : m_value(std::move(text)) {}
    DbValue(std::string_view text) : m_value(std::string(text)) {}
    DbValue(const char* text) : m_value(std::string(text)) {}
    DbValue(int number) : m_value(static_cast<long long>(number)) {}
    DbValue(long long number) : m_value(number) {}
    DbValue(double number) : m_value(number) {}
    DbValue(bool flag) : m_value(flag) {}
    DbValue(DbDate date) : m_value(date) {}

    const Storage& storage() const { return m_value; }

private:
    Storage m_value;
};

// Parameters in the order their placeholders (:name) appear in the statement.
using DbParams = std::vector<DbValue>;

}  // namespace store
