/*
 * Turns the process's counters and a few live figures of the room store into one page in the
 * Prometheus text format. The work has two steps: liveFiguresOf asks the store and may find it
 * busy, then renderMetrics combines that result with the metrics object and does not touch the
 * store. A Writer local to the call collects the text, so nothing is kept from one scrape to the
 * next. Each family's HELP and TYPE lines go in before its samples, under the same name.
 */
#include "http/metrics_text.h"

#include <chrono>
#include <cstdio>

#include "engine/store_busy.h"

namespace http {
namespace {

class Writer {
public:
    // Starts a metric; its samples must follow before the next family begins, as the format keeps
    // the lines of one metric together. The help text goes in unescaped, so it must hold no
    // backslash or line break.
    void family(const char* name, const char* type, const char* help) {
        m_text += "# HELP ";
        m_text += name;
        m_text += ' ';
        m_text += help;
        m_text += "\n# TYPE ";
        m_text += name;
        m_text += ' ';
        m_text += type;
        m_text += '\n';
    }
    void sample(const char* name, std::uint64_t value) { line(name, "", std::to_string(value)); }
    // Fixed notation with six decimals keeps whole microseconds: 1500000 of them, divided by 1e6
    // by the caller, come out as "1.500000".
    void sample(const char* name, double value) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.6f", value);
        line(name, "", buffer);
    }
    // Writes one sample of a family that is split by a label. Only the value is escaped, so the
    // label name must be a plain word; label "reason" with value a"b gives {reason="a\"b"}.
    void labelled(const char* name, const char* label, const std::string& labelValue, std::uint64_t value) {
        std::string labels = "{";
        labels += label;
        labels += "=\"";
        labels += escaped(labelValue);
        labels += "\"}";
        line(name, labels, std::to_string(value));
    }
    // Moves the text out, so it is the last call on a Writer.
    std::string take() { return std::move(m_text); }

private:
    void line(const char* name, const std::string& labels, const std::string& value) {
        m_text += name;
        m_text += labels;
        m_text += ' ';
        m_text += value;
        m_text += '\n';
    }
    // A raw quote would end the label value early and a raw line break would end the sample,
    // spoiling the page for its reader. The backslash is escaped too, so that it is not read as
    // the start of an escape.
    static std::string escaped(const std::string& value) {
        std::string out;
        for (const char c : value) {
            if (c == '\\' || c == '"') {
                out += '\\';
                out += c;
            } else if (c == '\n') {
                out += "\\n";
            } else {
                out += c;
            }
        }
        return out;
    }

    std::string m_text;
};

}  // namespace

LiveFigures liveFiguresOf(const engine::RoomStore& state) {
    LiveFigures live;
    live.running = state.isRunning();
    // Clamped before the cast, because a negative count would wrap: -1 would be shown as
    // 18446744073709551615 chatters.
    live.chattersOnline = static_cast<std::uint64_t>(std::max(0, state.OnlineCount()));
    // The other figures are this node's own: a Redis out of reach leaves out only this one.
    try {
        // Only StoreBusy is absorbed here; another exception leaves the function, and the caller
        // gets no figures at all.
        live.pendingLogins = state.pendingTagCount();
    } catch (const engine::StoreBusy&) {
        live.pendingLogins.reset();
    }
    live.rooms = state.roomCount();
    return live;
}

// Figures are read one by one as their lines are written, with no lock taken here, so related
// counters need not agree to the last unit.
std::string renderMetrics(const base::Metrics& m, const LiveFigures& live) {
    Writer w;
    w.family("velorin_up", "gauge", "1 while the chat server runs (both ports open).");
    // The explicit type picks the integer overload of sample; a plain unsigned value would convert
    // equally well to double, and the call would be ambiguous.
    w.sample("velorin_up", std::uint64_t{live.running ? 1u : 0u});
    w.family("velorin_chatters_online", "gauge", "Chatters present in a room.");
    w.sample("velorin_chatters_online", live.chattersOnline);
    w.family("velorin_push_streams_open", "gauge", "Push-stream connections not yet closed, admitted or not.");
    w.sample("velorin_push_streams_open", m.pushStreamsOpen.value());
    w.family("velorin_event_streams_open", "gauge", "Event-stream stays not yet ended, in their grace or connected.");
    w.sample("velorin_event_streams_open", m.eventStreamsOpen.value());
    w.family("velorin_chatters_in_grace", "gauge", "Event streams whose connection dropped, waiting for the reconnect.");
    w.sample("velorin_chatters_in_grace", m.chattersInGrace.value());
    w.family("velorin_pending_logins", "gauge", "Log-ins whose push stream has not opened yet.");
    // An unknown count leaves the family with its HELP and TYPE lines but no sample. Writing 0
    // instead would claim that no log-in is waiting.
    if (live.pendingLogins) w.sample("velorin_pending_logins", *live.pendingLogins);
    w.family("velorin_rooms", "gauge", "Rooms in the room table.");
    w.sample("velorin_rooms", live.rooms);

    w.family("velorin_lines_broadcast_total", "counter", "Push lines sent to a whole room.");
    w.sample("velorin_lines_broadcast_total", m.linesBroadcast.value());
    w.family("velorin_deliveries_total", "counter", "Broadcast lines queued on a member's push stream.");
    w.sample("velorin_deliveries_total", m.deliveries.value());
    w.family("velorin_push_bytes_written_total", "counter", "Bytes written to push streams.");
    w.sample("velorin_push_bytes_written_total", m.bytesWritten.value());
    w.family("velorin_slow_consumers_closed_total", "counter", "Push streams closed because their queue passed the cap.");
    w.sample("velorin_slow_consumers_closed_total", m.slowConsumersClosed.value());

    w.family("velorin_stream_resumes_total", "counter", "Event streams reopened by a reconnect within their grace.");
    w.sample("velorin_stream_resumes_total", m.streamResumes.value());
    w.family("velorin_events_replayed_total", "counter", "Events written again to a reconnected event stream.");
    w.sample("velorin_events_replayed_total", m.eventsReplayed.value());
    w.family("velorin_grace_expiries_total", "counter", "Event-stream stays ended because no reconnect came in time.");
    w.sample("velorin_grace_expiries_total", m.graceExpiries.value());

    w.family("velorin_refused_entries_total", "counter", "Push-stream openings refused, by reason.");
    // The family is opened once, outside the loop, and each reason adds one line under it. With no
    // entries in the map the family has no samples.
    for (const auto& [reason, count] : m.refusedEntries.read())
        w.labelled("velorin_refused_entries_total", "reason", reason, count);
    w.family("velorin_requests_total", "counter", "Listen-port requests, by command word.");
    for (const auto& [word, count] : m.requests.read()) w.labelled("velorin_requests_total", "command", word, count);

    w.family("velorin_password_checks_total", "counter", "Password checks against the database.");
    w.sample("velorin_password_checks_total", m.passwordChecks.value());
    w.family("velorin_password_check_seconds_total", "counter", "Time spent in password checks.");
    // Time is counted in whole microseconds and shown in seconds. Together with the count above it
    // gives the mean: 2500000 microseconds over 50 checks is 2.500000 seconds, or 0.05 per check.
    w.sample("velorin_password_check_seconds_total", static_cast<double>(m.passwordCheckMicros.value()) / 1e6);
    w.family("velorin_database_errors_total", "counter", "Database operations that failed.");
    w.sample("velorin_database_errors_total", m.databaseErrors.value());
    w.family("velorin_forwarded_for_malformed_total", "counter",
             "X-Forwarded-For values from a trusted proxy that named no address; the proxy's was used.");
    w.sample("velorin_forwarded_for_malformed_total", m.malformedForwardedFor.value());

    w.family("velorin_redis_calls_total", "counter", "Redis calls answered, error replies included.");
    w.sample("velorin_redis_calls_total", m.redisCalls.value());
    w.family("velorin_redis_call_seconds_total", "counter", "Time from sending a Redis call to its answer.");
    w.sample("velorin_redis_call_seconds_total", static_cast<double>(m.redisCallMicros.value()) / 1e6);
    w.family("velorin_redis_errors_total", "counter", "Redis calls answered with an error.");
    w.sample("velorin_redis_errors_total", m.redisErrors.value());
    w.family("velorin_redis_timeouts_total", "counter", "Redis calls that got no answer within their deadline.");
    w.sample("velorin_redis_timeouts_total", m.redisTimeouts.value());
    w.family("velorin_redis_unreachable_total", "counter", "Redis calls refused or failed because the link was down.");
    w.sample("velorin_redis_unreachable_total", m.redisUnreachable.value());
    w.family("velorin_redis_overloaded_total", "counter", "Redis calls refused at once because too many were in flight.");
    w.sample("velorin_redis_overloaded_total", m.redisOverloaded.value());
    w.family("velorin_redis_feed_messages_total", "counter", "Messages delivered by the Redis feed.");
    w.sample("velorin_redis_feed_messages_total", m.feedMessages.value());
    w.family("velorin_redis_feed_reconnects_total", "counter", "Times the Redis feed subscribed again after losing its connection.");
    w.sample("velorin_redis_feed_reconnects_total", m.feedReconnects.value());
    w.family("velorin_redis_feed_resyncs_total", "counter", "Times the room replica was taken again after the feed lost lines.");
    w.sample("velorin_redis_feed_resyncs_total", m.feedResyncs.value());
    w.family("velorin_redis_feed_lag_seconds", "gauge", "How long the node's last self-ping took through Redis to its feed.");
    // A gauge, unlike the summed times above: it holds one measurement, so 1234 microseconds show
    // as 0.001234.
    w.sample("velorin_redis_feed_lag_seconds", static_cast<double>(m.feedLagMicros.value()) / 1e6);

    // The steady clock ignores changes to the system time, so the uptime cannot jump or run
    // backwards.
    const std::chrono::duration<double> up = std::chrono::steady_clock::now() - m.started;
    w.family("velorin_uptime_seconds", "gauge", "Seconds since the process started.");
    w.sample("velorin_uptime_seconds", up.count());
    return w.take();
}

}  // namespace http
