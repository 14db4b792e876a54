// How the room table's scripts frame a feed message: each field as its length, ':' and
// its bytes, so that no byte of a name, a topic or a line can be taken for a boundary.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace redis {

std::string encodeFields(const std::vector<std::string>& fields);
// The fields, viewing the payload; nothing when it is not framed so.
std::optional<std::vector<std::string_view>> decodeFields(std::string_view payload);

}  // namespace redis
