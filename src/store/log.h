// The four log files: error, logon, system-run and operator.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace store {

// Which of the four files a line goes to.
enum class LogKind { Error, Logon, SysRun, Op };

// Appends text + "　时间:" + local date and time + CR LF (GBK) to the kind's file.
// Safe from many threads; every line reaches the file whole.
// Throws std::runtime_error when the file cannot be written.
void WriteLog(std::string_view text, LogKind kind);
// WriteLog for callers that must go on whatever happens (entries, removals, error
// handlers): never throws. A file that cannot be written is reported once (to the
// reporter, else stderr) until a line reaches it again.
void logLine(std::string_view text, LogKind kind) noexcept;
// A caught failure: what + the exception's message, to the error log, never throwing.
void logFailure(std::string_view what, const std::exception& failure) noexcept;
void logFailure(std::string_view what, std::string_view reason) noexcept;
// Who hears that a log file cannot be written (the window's information box, stderr
// headless). The text says which file and why.
using LogFailureReporter = std::function<void(const std::string& reason)>;
void setLogFailureReporter(LogFailureReporter reporter);
// Truncates (or creates empty) the kind's file. Throws on failure.
void ClearLog(LogKind kind);

// "Error.log", "userlogon.log", "sysRun.log", "op.log".
std::string_view logFileFor(LogKind kind);

// A kind named by a word from outside the program: the first of error, logon and sysrun
// that the word holds (any case), else Op. The program itself names kinds by the enum.
LogKind logKindOf(std::string_view word);
void WriteLog(std::string_view text, std::string_view kindWord);
void ClearLog(std::string_view kindWord);
std::string_view logFileFor(std::string_view kindWord);

// Log files lie in the current directory; tests point them elsewhere.
void setLogDirectory(const std::filesystem::path& dir);
std::filesystem::path logDirectory();

}  // namespace store
