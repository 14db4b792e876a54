// Pages of the template folder as text, and the marker replacement that fills them in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace http {

// Templates larger than this are treated as missing; they are held whole in memory.
constexpr std::uintmax_t kMaxTemplateBytes = 16 * 1024 * 1024;

// The file's lines (split at CR LF or LF), each ended by a single CR; "" when the
// file is missing (see templateFile), too large, unreadable or empty.
std::string LoadTemplate(const std::filesystem::path& folder, std::string_view name);
// The same, shared with the other users of the same version of the file: never null.
std::shared_ptr<const std::string> SharedTemplate(const std::filesystem::path& folder, std::string_view name);

// Every occurrence of the marker replaced, left to right; inserted text is never searched
// again. An empty marker changes nothing.
std::string ReplaceAll(std::string_view text, std::string_view marker, std::string_view replacement);
// The same, appended to `out`, which grows once to its final size.
void AppendReplacingAll(std::string& out, std::string_view text, std::string_view marker, std::string_view replacement);

}  // namespace http
