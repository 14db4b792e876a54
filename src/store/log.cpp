#include "store/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/date_time.h"
#include "base/gbk.h"
#include "store/log_texts.h"

namespace store {
namespace {

const base::GbkText kTimeMarker{"　时间:"};

// Held from open to close, so that lines of many threads reach a file whole and
// in one piece each, and a clear never cuts a line in half.
std::mutex g_logMutex;
std::filesystem::path g_logDirectory;

std::mutex g_reportMutex;
std::set<std::string> g_failingFiles;
LogFailureReporter g_reporter;
std::atomic<bool> g_anyFailing{false};

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::filesystem::path logPathLocked(LogKind kind) {
    const std::string_view file = logFileFor(kind);
    return g_logDirectory.empty() ? std::filesystem::path(file) : g_logDirectory / file;
}

// step is one of log_texts' " ...失败：" texts.
[[noreturn]] void fail(const base::GbkText& step, const std::filesystem::path& file, int error) {
    throw std::runtime_error(log_texts::kLogFile + base::utf8ToGbk(file.string()) + step + std::generic_category().message(error));
}

// Logs hold names and addresses: a file they create is for its owner and group only.
// The umask can only take more away; a file that exists keeps the mode its site gave it.
constexpr mode_t kNewLogMode = 0640;

void writeLine(const std::filesystem::path& file, const std::string& line) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, kNewLogMode);
    if (fd < 0) fail(log_texts::kOpenFailed, file, errno);
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            fail(log_texts::kWriteFailed, file, error);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) fail(log_texts::kCloseFailed, file, errno);
}

}  // namespace

std::string_view logFileFor(LogKind kind) {
    switch (kind) {
        case LogKind::Error: return "Error.log";
        case LogKind::Logon: return "userlogon.log";
        case LogKind::SysRun: return "sysRun.log";
        case LogKind::Op: return "op.log";
    }
    return "op.log";
}

LogKind logKindOf(std::string_view word) {
    const std::string lower = lowerAscii(word);
    if (lower.find("error") != std::string::npos) return LogKind::Error;
    if (lower.find("logon") != std::string::npos) return LogKind::Logon;
    if (lower.find("sysrun") != std::string::npos) return LogKind::SysRun;
    return LogKind::Op;
}

std::string_view logFileFor(std::string_view kindWord) { return logFileFor(logKindOf(kindWord)); }
void WriteLog(std::string_view text, std::string_view kindWord) { WriteLog(text, logKindOf(kindWord)); }
void ClearLog(std::string_view kindWord) { ClearLog(logKindOf(kindWord)); }

void WriteLog(std::string_view text, LogKind kind) {
    std::string line;
    line.reserve(text.size() + 32);
    line += text;
    // One event, one line: a database's message may span several, which would read as
    // several events (and could pass for lines of the program's own).
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    line += kTimeMarker.str();
    // The clock is read under the lock, so the times of a file never go backwards.
    std::scoped_lock lock(g_logMutex);
    line += base::formatDateTime(base::now());
    line += "\r\n";
    writeLine(logPathLocked(kind), line);
}

namespace {

// A file that cannot be written is reported once, not once per line, until a line
// reaches it again.
void reportLogFailure(LogKind kind, const std::string& reason) noexcept {
    try {
        const std::string file(logFileFor(kind));
        LogFailureReporter reporter;
        {
            std::scoped_lock lock(g_reportMutex);
            if (!g_failingFiles.insert(file).second) return;
            g_anyFailing = true;
            reporter = g_reporter;
        }
        if (reporter)
            reporter(reason);
        else  // a terminal reads UTF-8
            std::fprintf(stderr, "%s\n", base::gbkToUtf8(reason).c_str());
    } catch (...) {
        std::fprintf(stderr, "日志文件无法写入\n");  // UTF-8, for the terminal
    }
}

void logWorked(LogKind kind) noexcept {
    if (!g_anyFailing.load(std::memory_order_relaxed)) return;
    try {
        std::scoped_lock lock(g_reportMutex);
        g_failingFiles.erase(std::string(logFileFor(kind)));
        g_anyFailing = !g_failingFiles.empty();
    } catch (...) {
    }
}

}  // namespace

void setLogFailureReporter(LogFailureReporter reporter) {
    std::scoped_lock lock(g_reportMutex);
    g_reporter = std::move(reporter);
}

void logLine(std::string_view text, LogKind kind) noexcept {
    try {
        WriteLog(text, kind);
        logWorked(kind);
    } catch (const std::exception& e) {
        // The step that logs goes on: a log never decides an entry or a departure.
        reportLogFailure(kind, e.what());
    } catch (...) {
        reportLogFailure(kind, log_texts::kLogFile + std::string(logFileFor(kind)) + log_texts::kLineLost);
    }
}

void logFailure(std::string_view what, std::string_view reason) noexcept {
    try {
        std::string line(what);
        line += reason;
        logLine(line, LogKind::Error);
    } catch (...) {
        std::fprintf(stderr, "%.*s (out of memory)\n", static_cast<int>(what.size()), what.data());
    }
}

void logFailure(std::string_view what, const std::exception& failure) noexcept { logFailure(what, failure.what()); }

void ClearLog(LogKind kind) {
    std::scoped_lock lock(g_logMutex);
    const auto file = logPathLocked(kind);
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, kNewLogMode);
    if (fd < 0) fail(log_texts::kOpenFailed, file, errno);
    if (::close(fd) != 0) fail(log_texts::kCloseFailed, file, errno);
}

void setLogDirectory(const std::filesystem::path& dir) {
    std::scoped_lock lock(g_logMutex);
    g_logDirectory = dir;
}

std::filesystem::path logDirectory() {
    std::scoped_lock lock(g_logMutex);
    return g_logDirectory.empty() ? std::filesystem::path(".") : g_logDirectory;
}

}  // namespace store
