// What "确定(&O)" of the server settings dialog does to the record, without any widget.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/chat_server_cfg.h"

namespace admin {

// The first tab as typed; texts are GBK.
struct FirstTab {
    std::string lsnPort;
    std::string sndPort;
    std::string maxChannels;
    std::string guestName;
    bool autoStart = false;
    bool minimizeToTray = false;
    bool allowCreateChannel = false;
    bool allowCreateSysOp = false;
    bool useAccess = true;
};

enum class FirstTabError { None, NotANumber, TooManyRooms };

struct FirstTabResult {
    FirstTabError error = FirstTabError::None;
    store::ChatServerCfg cfg;  // the record to write when there is no error
};

// A whole decimal integer, sign allowed; nothing for anything else.
std::optional<std::int32_t> decimalInt(std::string_view text);

// The three numbers are checked before anything changes; more rooms than the stored
// maximum is refused; an empty guest name becomes "过客" (GBK guestDefault).
FirstTabResult applyFirstTab(const FirstTab& tab, store::ChatServerCfg stored, const std::string& guestDefault);

// The first tab showing a record.
FirstTab firstTabOf(const store::ChatServerCfg& cfg);

}  // namespace admin
