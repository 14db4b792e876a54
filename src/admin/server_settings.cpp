/*
 * Converts between the config record and the first tab's texts, and decides whether typed values
 * may replace the stored ones. It touches neither widgets nor the store: the caller passes the
 * record in and writes the one returned.
 */
#include "admin/server_settings.h"

#include <charconv>

#include "base/gbk.h"

namespace admin {

// from_chars takes a minus but no plus, hence the strip. It must also reach the end of the text:
// "80" gives 80, while "80x", " 80", "" and a value beyond 32 bits give nothing.
std::optional<std::int32_t> decimalInt(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// stored is a copy used as the working record, so fields absent from the tab pass through
// unchanged.
FirstTabResult applyFirstTab(const FirstTab& tab, store::ChatServerCfg stored, const std::string& guestDefault) {
    FirstTabResult result;
    const auto lsnPort = decimalInt(tab.lsnPort);
    const auto sndPort = decimalInt(tab.sndPort);
    const auto maxChannels = decimalInt(tab.maxChannels);
    if (!lsnPort || !sndPort || !maxChannels) {
        result.error = FirstTabError::NotANumber;
        return result;
    }
    // Equal is allowed: with 5 stored, 5 passes and 6 is refused.
    if (*maxChannels > stored.MaxChannels) {
        result.error = FirstTabError::TooManyRooms;
        return result;
    }
    stored.LsnPort = *lsnPort;
    stored.SndPort = *sndPort;
    // Only a typed name goes through cutShort; guestDefault is used as it is.
    stored.GuestName = tab.guestName.empty() ? guestDefault : base::cutShort(tab.guestName);
    stored.AutoStart = tab.autoStart;
    stored.MinimizeToTray = tab.minimizeToTray;
    stored.AllowCreateChannel = tab.allowCreateChannel;
    stored.AllowCreateSysOp = tab.allowCreateSysOp;
    stored.MaxChannels = *maxChannels;
    stored.UseAccess = tab.useAccess;
    result.cfg = std::move(stored);
    return result;
}

FirstTab firstTabOf(const store::ChatServerCfg& cfg) {
    FirstTab tab;
    tab.lsnPort = std::to_string(cfg.LsnPort);
    tab.sndPort = std::to_string(cfg.SndPort);
    tab.maxChannels = std::to_string(cfg.MaxChannels);
    tab.guestName = cfg.GuestName;
    tab.autoStart = cfg.AutoStart;
    tab.minimizeToTray = cfg.MinimizeToTray;
    tab.allowCreateChannel = cfg.AllowCreateChannel;
    tab.allowCreateSysOp = cfg.AllowCreateSysOp;
    tab.useAccess = cfg.UseAccess;
    return tab;
}

}  // namespace admin
