// Where the program's files live: the program's folder and the per-user settings folder.
#pragma once

#include <filesystem>
#include <string>

namespace base {

// The folder that holds html/ and orlu.asa: VELORIN_HOME, or what setProgramDir
// chose (--home), or the executable's folder.
std::filesystem::path programDir();
void setProgramDir(const std::filesystem::path& dir);

// The folder of the running program file itself, whatever VELORIN_HOME says.
std::filesystem::path executableDir();

// The template folder, by one rule: the program folder's own html/ when it holds the
// log-in page; otherwise the installed pages (share/velorin/html beside the bin/
// folder of the program file) when they are there; otherwise the program folder's
// html/, which first run creates.
std::filesystem::path templateFolder();

// The per-user settings folder: VELORIN_CONFIG_DIR, else $XDG_CONFIG_HOME/velorin,
// else ~/.config/velorin. Not created here.
std::filesystem::path configDir();

}  // namespace base
