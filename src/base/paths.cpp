#include "base/paths.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

namespace base {
namespace {

std::mutex g_mutex;
std::filesystem::path g_programDir;

std::filesystem::path fromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    return value;
}

}  // namespace

std::filesystem::path programDir() {
    {
        std::scoped_lock lock(g_mutex);
        if (!g_programDir.empty()) return g_programDir;
    }
    if (auto home = fromEnv("VELORIN_HOME"); !home.empty()) return std::filesystem::absolute(home);
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path();
    return std::filesystem::current_path(ec);
}

void setProgramDir(const std::filesystem::path& dir) {
    std::scoped_lock lock(g_mutex);
    g_programDir = dir.empty() ? dir : std::filesystem::absolute(dir);
}

std::filesystem::path configDir() {
    if (auto dir = fromEnv("VELORIN_CONFIG_DIR"); !dir.empty()) return dir;
    if (auto xdg = fromEnv("XDG_CONFIG_HOME"); !xdg.empty()) return xdg / "velorin";
    if (auto home = fromEnv("HOME"); !home.empty()) return home / ".config" / "velorin";
    return std::filesystem::path(".config") / "velorin";
}

}  // namespace base
