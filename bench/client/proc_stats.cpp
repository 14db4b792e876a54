/*
 * Reads one process's figures from two /proc files: CPU time from stat, counted by field position,
 * and memory from status, looked up by name. The two are read one after the other, so a sample is
 * not a single instant.
 */
#include "client/proc_stats.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace bench {
namespace {

// The newline and colon around the name keep it from matching inside another field. "VmRSS: 2048
// kB" gives 2097152, as stoll skips the blanks and stops before the unit.
std::int64_t statusKilobytes(const std::string& status, const std::string& field) {
    const auto at = status.find("\n" + field + ":");
    if (at == std::string::npos) return -1;
    return std::stoll(status.substr(at + field.size() + 2)) * 1024;
}

}  // namespace

std::optional<ProcessSample> sampleProcess(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    std::ifstream statFile(dir + "/stat");
    std::string stat;
    if (!std::getline(statFile, stat)) return std::nullopt;
    // The command name sits in parentheses and may hold blanks: count fields after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    // Field 3 (state) is the first after ')'; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    std::ifstream statusFile(dir + "/status");
    std::stringstream status;
    // The added newline lets even the first line match statusKilobytes()' search.
    status << "\n" << statusFile.rdbuf();

    ProcessSample sample;
    sample.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    sample.rssBytes = statusKilobytes(status.str(), "VmRSS");
    sample.peakRssBytes = statusKilobytes(status.str(), "VmHWM");
    // Kernel threads and zombies have no such memory fields, so they give no sample.
    if (sample.rssBytes < 0 || sample.peakRssBytes < 0) return std::nullopt;
    return sample;
}

}  // namespace bench
