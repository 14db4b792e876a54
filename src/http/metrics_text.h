// The operating figures in the Prometheus text format (version 0.0.4).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/metrics.h"
#include "engine/room_store.h"

namespace http {

// What is read from the live state at scrape time rather than counted.
struct LiveFigures {
    std::uint64_t chattersOnline = 0;
    std::optional<std::uint64_t> pendingLogins = 0;  // nothing: a shared table out of reach
    std::uint64_t rooms = 0;
    bool running = false;
};

LiveFigures liveFiguresOf(const engine::RoomStore& state);
std::string renderMetrics(const base::Metrics& metrics, const LiveFigures& live);

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace http
