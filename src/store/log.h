// The four log files: error, logon, system-run and operator.
#pragma once

#include <filesystem>
#include <string_view>

namespace store {

// Appends text + "　时间:" + local date and time + CR LF (GBK) to the file the kind
// word selects. Safe from many threads; every line reaches the file whole.
// Throws std::runtime_error when the file cannot be written.
void WriteLog(std::string_view text, std::string_view kind);
// Truncates (or creates empty) the file the kind word selects. Throws on failure.
void ClearLog(std::string_view kind);

// The file name a kind word selects ("Error.log", "userlogon.log", "sysRun.log", "op.log").
std::string_view logFileFor(std::string_view kind);

// Log files lie in the current directory; tests point them elsewhere.
void setLogDirectory(const std::filesystem::path& dir);
std::filesystem::path logDirectory();

}  // namespace store
