// The stored form of a password: an Argon2id hash with its salt and parameters.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace store {

// "$argon2id$v=19$m=19456,t=2,p=1$<salt>$<hash>" of the password bytes as given (GBK);
// nothing when hashing fails (out of memory). Slow on purpose: never call it under a lock.
std::optional<std::string> hashPassword(std::string_view password);

// True when stored is in the hashed form; anything else is a password kept as plain text.
bool isPasswordHash(std::string_view stored);

// A hashed stored value is verified; a plain one must equal the password byte for byte.
bool verifyPassword(std::string_view stored, std::string_view password);

}  // namespace store
