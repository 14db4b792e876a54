// Where the program's files live: the program's folder and the per-user settings folder.
#pragma once

#include <filesystem>
#include <string>

namespace base {

// The folder that holds html/ and orlu.asa: VELORIN_HOME, or what setProgramDir
// chose (--home), or the executable's folder.
std::filesystem::path programDir();
void setProgramDir(const std::filesystem::path& dir);

// The per-user settings folder: VELORIN_CONFIG_DIR, else $XDG_CONFIG_HOME/velorin,
// else ~/.config/velorin. Not created here.
std::filesystem::path configDir();

}  // namespace base
