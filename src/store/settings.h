// The per-user settings store and the operations on the settings record.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine_view.h"
#include "store/chat_server_cfg.h"

namespace store {

// One folder per user (mode 0700), one file per value; value names compare
// case-insensitively. Stands in for the registry key of the settings.
class SettingsStore {
public:
    explicit SettingsStore(std::filesystem::path dir);

    const std::filesystem::path& dir() const { return m_dir; }
    bool keyExists() const;
    // Opens the key; with create, makes the folder when missing. False when it cannot.
    bool openKey(bool create) const;

    std::optional<std::vector<std::uint8_t>> readBinary(const std::string& name) const;
    bool writeBinary(const std::string& name, const std::vector<std::uint8_t>& value) const;
    std::optional<std::string> readString(const std::string& name) const;
    bool writeString(const std::string& name, const std::string& value) const;

private:
    std::filesystem::path m_dir;
};

// The store of the current user (base::configDir()).
SettingsStore userSettings();

// The settings operations. The view receives the messages of first run.
ChatServerCfg ReadConfig(const SettingsStore& settings, engine::EngineView& view);
bool WriteConfig(const SettingsStore& settings, const ChatServerCfg& cfg);
// linkString is decrypted here and encrypted by WriteRegString; every other value is plain.
std::string ReadRegString(const SettingsStore& settings, const std::string& name);
bool WriteRegString(const SettingsStore& settings, const std::string& name, const std::string& text);
void InitConfig(const SettingsStore& settings, engine::EngineView& view);
std::string GetLocalIp();

}  // namespace store
