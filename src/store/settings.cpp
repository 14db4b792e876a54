#include "store/settings.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/date_time.h"
#include "base/gbk.h"
#include "base/paths.h"
#include "store/link_string_cipher.h"
#include "store/log.h"
#include "store/log_texts.h"

namespace store {
namespace {

const std::string kCfgValue = "ChatServerCfg";

const base::GbkText kVersionText{"1.0 Release"};
const base::GbkText kDescriptionText{"Velorin 网页即时聊天服务器"};
const base::GbkText kGuestNameText{"过客"};

bool isLinkString(std::string_view name) {
    constexpr std::string_view kLinkString = "linkstring";
    return std::ranges::equal(name, kLinkString, [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

// Two threads reaching a missing key at once (a /restart during a dialog) must
// not both run first run.
std::mutex g_firstRunMutex;

}  // namespace

ChatServerCfg ReadConfig(const SettingsStore& settings, const NoticeSink& notices) {
    try {
        std::scoped_lock lock(g_firstRunMutex);
        if (!settings.keyExists()) InitConfig(settings, notices);
    } catch (const std::exception& e) {
        // First run is best effort; what it managed to store is read below.
        logFailure(log_texts::kInitConfigFailed.str(), e);
    }
    try {
        ChatServerCfgBytes bytes{};
        if (settings.openKey(false)) {
            if (auto value = settings.readBinary(kCfgValue, kChatServerCfgSize))
                std::copy(value->begin(), value->end(), bytes.begin());
        }
        return decodeChatServerCfg(bytes);
    } catch (const std::exception& e) {
        logFailure(log_texts::kReadConfigFailed.str(), e);
        return ChatServerCfg{};
    }
}

bool WriteConfig(const SettingsStore& settings, const ChatServerCfg& cfg) {
    try {
        if (!settings.openKey(true)) return false;
        const ChatServerCfgBytes bytes = encodeChatServerCfg(cfg);
        return settings.writeBinary(kCfgValue, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    } catch (const std::exception& e) {
        logFailure(log_texts::kWriteConfigFailed.str(), e);
        return false;
    }
}

std::string ReadRegString(const SettingsStore& settings, const std::string& name) {
    try {
        auto stored = settings.readString(name);
        if (!stored) return {};
        if (isLinkString(name) && isSealed(*stored)) return openLinkString(settings, *stored).value_or("");
        return *stored;
    } catch (const std::exception& e) {
        logFailure(log_texts::kReadSetting + name + log_texts::kSettingFailed, e);
        return {};
    }
}

bool WriteRegString(const SettingsStore& settings, const std::string& name, const std::string& text) {
    try {
        if (!settings.openKey(true)) return false;
        if (!isLinkString(name)) return settings.writeString(name, text);
        auto sealed = sealLinkString(settings, text);
        return sealed && settings.writeString(name, *sealed);
    } catch (const std::exception& e) {
        logFailure(log_texts::kWriteSetting + name + log_texts::kSettingFailed, e);
        return false;
    }
}

void InitConfig(const SettingsStore& settings, const NoticeSink& notices) {
    ChatServerCfg cfg;
    cfg.Version = kVersionText;
    cfg.Description = kDescriptionText;

    const std::filesystem::path htmlDir = base::templateFolder();
    std::error_code ec;
    if (!std::filesystem::is_directory(htmlDir, ec)) {
        // One level only, as a missing program folder means something else is wrong.
        if (!std::filesystem::create_directory(htmlDir, ec) || ec)
            tell(notices, StoreNotice::NoTemplateFolder);
    }
    cfg.HtmlPath = base::cutShort(base::utf8ToGbk(htmlDir.string()));
    cfg.GuestName = kGuestNameText;

    cfg.AutoStart = true;
    cfg.MinimizeToTray = true;
    cfg.LogLogon = true;
    cfg.LogSysRun = true;
    cfg.LogOp = true;
    cfg.LogChat = false;
    cfg.AllowCreateChannel = true;
    cfg.AllowCreateSysOp = true;
    cfg.UseAccess = true;
    cfg.Reserved1282 = 0;

    cfg.MaxChannels = 100;
    cfg.MaxOnline = 4000;
    cfg.MaxRoomUsers = 1000;
    cfg.LsnPort = 8080;
    cfg.SndPort = 8010;

    cfg.LocalIp = GetLocalIp();
    if (cfg.LocalIp.empty()) tell(notices, StoreNotice::NoLocalIp);

    cfg.FirstRunTime = base::now();

    if (WriteConfig(settings, cfg)) tell(notices, StoreNotice::SettingsSaved);
}

std::string GetLocalIp() {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return {};

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return {};
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);

    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) return {};
    return text;
}

}  // namespace store
