/*
 * Writes a list of strings as one length-prefixed payload and reads it back: {"ab", ""} becomes
 * "2:ab0:". An empty payload decodes to an empty list, not to a failure.
 */
#include "redis/feed_fields.h"

#include <charconv>

namespace redis {

std::string encodeFields(const std::vector<std::string>& fields) {
    std::string out;
    for (const std::string& field : fields) {
        out += std::to_string(field.size());
        out += ':';
        out += field;
    }
    return out;
}

std::optional<std::vector<std::string_view>> decodeFields(std::string_view payload) {
    std::vector<std::string_view> fields;
    while (!payload.empty()) {
        const std::size_t colon = payload.find(':');
        if (colon == std::string_view::npos || colon == 0) return std::nullopt;
        std::size_t length = 0;
        const auto [end, ec] = std::from_chars(payload.data(), payload.data() + colon, length);
        // The digits must reach right up to the colon, so "1x:a" and "-1:a" are refused.
        if (ec != std::errc() || end != payload.data() + colon) return std::nullopt;
        // Compared by subtraction, because adding a huge length to the offset could wrap round.
        if (length > payload.size() - colon - 1) return std::nullopt;
        fields.push_back(payload.substr(colon + 1, length));
        payload.remove_prefix(colon + 1 + length);
    }
    return fields;
}

}  // namespace redis
