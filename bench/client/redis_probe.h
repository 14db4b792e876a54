// A blocking RESP client for reading a Redis's own figures (INFO, SLOWLOG) around a run.
// Kept apart from the server's Redis link, so that what it reads does not depend on what
// it measures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

struct RespValue {
    enum class Type { Simple, Error, Integer, Bulk, Nil, Array } type = Type::Nil;
    std::string text;       // Simple, Error, Bulk
    std::int64_t number = 0;  // Integer
    std::vector<RespValue> elements;  // Array
};

// Parses one whole value at the front of `input`; empty (and `used` untouched) while it is incomplete.
std::optional<RespValue> parseResp(std::string_view input, std::size_t& used);

class RedisProbe {
public:
    explicit RedisProbe(unsigned short port);
    ~RedisProbe();
    RedisProbe(const RedisProbe&) = delete;
    RedisProbe& operator=(const RedisProbe&) = delete;

    // Empty when the connection failed or the answer did not come in 10 s.
    std::optional<RespValue> call(const std::vector<std::string>& args);

private:
    int m_fd = -1;
    std::string m_input;
};

// One command's line of INFO commandstats ("cmdstat_evalsha:calls=3,usec=9,usec_per_call=3.00,...").
struct CommandStat {
    std::uint64_t calls = 0;
    double usec = 0;
    double usecPerCall = 0;
};
std::optional<CommandStat> commandStat(std::string_view info, std::string_view command);

}  // namespace bench
