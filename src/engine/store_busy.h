// A shared room store that cannot answer in time: the command that asked answers "busy"
// instead of waiting, and nothing was changed that the answer does not tell.
#pragma once

#include <stdexcept>
#include <string>

namespace engine {

class StoreBusy : public std::runtime_error {
public:
    explicit StoreBusy(const std::string& why) : std::runtime_error(why) {}
};

}  // namespace engine
