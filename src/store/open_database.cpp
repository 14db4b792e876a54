#include "store/open_database.h"

#include "base/paths.h"

namespace store {

std::unique_ptr<TDataMdl> openDatabase(const SettingsStore& settings, base::EngineView& view) {
    return std::make_unique<TDataMdl>(
        view, [&settings, &view] { return ReadConfig(settings, view); },
        [&settings] { return ReadRegString(settings, "linkString"); }, [] { return base::programDir(); });
}

}  // namespace store
