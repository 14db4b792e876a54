// Protection of the stored connection text: secretbox under a per-user key file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/settings.h"

namespace store {

// A sealed value is this marker followed by base64 of nonce + ciphertext; a
// value without it was stored as plain text.
inline constexpr std::string_view kSealedMarker = "$velorin-secretbox$1$";
// The key file of the settings folder (mode 0600); made on the first seal. Its
// name holds a dot, which no value's file name does.
inline constexpr std::string_view kLinkKeyFile = "link.key";

bool isSealed(std::string_view stored);
// Nothing when the key cannot be read or made.
std::optional<std::string> sealLinkString(const SettingsStore& settings, std::string_view plain);
// Nothing when the key is missing or the value does not decrypt under it.
std::optional<std::string> openLinkString(const SettingsStore& settings, std::string_view sealed);

}  // namespace store
