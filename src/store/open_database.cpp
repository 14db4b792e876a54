#include "store/open_database.h"

#include "base/paths.h"

namespace store {

std::unique_ptr<TDataMdl> openDatabase(const SettingsStore& settings, const NoticeSink& notices) {
    return std::make_unique<TDataMdl>(
        notices, [&settings, notices] { return ReadConfig(settings, notices); },
        [&settings] { return ReadRegString(settings, "linkString"); }, [] { return base::programDir(); });
}

}  // namespace store
