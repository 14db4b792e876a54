// The database module as every program wires it: settings, stored connection text and
// program folder read afresh at each connect.
#pragma once

#include <memory>

#include "store/data_module.h"
#include "store/settings.h"
#include "store/store_notice.h"

namespace store {

// Not yet connected. settings must outlive the module; the sink gets the module's notices
// and those of a first run.
std::unique_ptr<TDataMdl> openDatabase(const SettingsStore& settings, const NoticeSink& notices);

}  // namespace store
