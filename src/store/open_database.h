// The database module as every program wires it: settings, stored connection text and
// program folder read afresh at each connect.
#pragma once

#include <memory>

#include "base/engine_view.h"
#include "store/data_module.h"
#include "store/settings.h"

namespace store {

// Not yet connected. settings and view must outlive the module; the view gets its boxes
// and those of a first run.
std::unique_ptr<TDataMdl> openDatabase(const SettingsStore& settings, base::EngineView& view);

}  // namespace store
