// An owner's handler runs inside hiredis's C frames, which nothing may unwind through.
#pragma once

#include <exception>
#include <string_view>

#include "store/log.h"

namespace redis {

template <class Handler>
void guarded(std::string_view what, Handler&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& e) {
        store::logFailure(what, e);
    } catch (...) {
        store::logFailure(what, "unknown failure");
    }
}

}  // namespace redis
