// Names from requests looked up in the template folder, which must not lead out of it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace http {

// The regular file `name` directly inside `folder`, or nothing when it is missing or
// the name could lead elsewhere: empty, "." or "..", a "/" or "\\" in it (the folder is
// flat), a zero byte, or a symbolic link whose target lies outside the folder.
std::optional<std::filesystem::path> templateFile(const std::filesystem::path& folder, std::string_view name);

}  // namespace http
