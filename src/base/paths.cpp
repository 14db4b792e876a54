#include "base/paths.h"

#include <cstdlib>
#include <mutex>
#include <system_error>

// Where the installed pages lie, seen from the installed program file.
#ifndef VELORIN_INSTALLED_HTML
#define VELORIN_INSTALLED_HTML "../share/velorin/html"
#endif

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

std::filesystem::path executableDir() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe.parent_path();
    return std::filesystem::current_path(ec);
}

std::filesystem::path templateFolder() {
    std::error_code ec;
    const std::filesystem::path own = programDir() / "html";
    // The page "/" serves: an empty html/ (left by a first run) must not hide the installed pages.
    if (std::filesystem::is_regular_file(own / "login.htm", ec)) return own;
    // A program run where it was built (or unpacked) with another home keeps its own pages.
    const std::filesystem::path beside = executableDir() / "html";
    if (std::filesystem::is_regular_file(beside / "login.htm", ec)) return beside;
    const std::filesystem::path installed = (executableDir() / VELORIN_INSTALLED_HTML).lexically_normal();
    if (std::filesystem::is_directory(installed, ec)) return installed;
    return own;
}

std::filesystem::path programDir() {
    {
        std::scoped_lock lock(g_mutex);
        if (!g_programDir.empty()) return g_programDir;
    }
    if (auto home = fromEnv("VELORIN_HOME"); !home.empty()) return std::filesystem::absolute(home);
    return executableDir();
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
