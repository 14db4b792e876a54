/*
 * Checks the name's text before the disk is touched, then what lies at the path, following links
 * to their end.
 */
#include "http/template_folder.h"

#include <algorithm>
#include <system_error>

namespace http {

std::optional<std::filesystem::path> templateFile(const std::filesystem::path& folder, std::string_view name) {
    namespace fs = std::filesystem;
    // The length 3 is given because a plain literal would end at the zero byte and drop it from
    // the set.
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos)
        return std::nullopt;

    fs::path path = folder / fs::path(std::string(name));
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec) return std::nullopt;
    if (fs::is_regular_file(status)) return path;
    if (!fs::is_symlink(status)) return std::nullopt;

    // A link inside the folder is served only if it ends inside the folder too.
    const fs::path target = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    // Compared by component, not by character: for root /a/t, target /a/t2/x differs at t2 and is
    // refused.
    const auto [rootEnd, targetAt] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
    if (rootEnd != root.end() || targetAt == target.end()) return std::nullopt;
    if (!fs::is_regular_file(target, ec)) return std::nullopt;
    return target;
}

}  // namespace http
