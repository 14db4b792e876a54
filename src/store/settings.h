// The per-user settings store and the operations on the settings record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "store/store_notice.h"
#include "store/chat_server_cfg.h"

namespace store {

// One folder per user (mode 0700), one file per value; value names compare
// case-insensitively. Stands in for the registry key of the settings.
// Values are written to a temporary file and renamed into place, so a crash
// leaves either the old value or the new one, never a part.
class SettingsStore {
public:
    explicit SettingsStore(std::filesystem::path dir);

    const std::filesystem::path& dir() const { return m_dir; }
    bool keyExists() const;
    // Opens the key; with create, makes the folder (mode 0700) when missing.
    // False when it cannot.
    bool openKey(bool create) const;

    // The file that holds a value: the lower-cased name, bytes other than
    // [a-z0-9_-] written as %XX, so no name can leave the folder or meet
    // another's file.
    std::filesystem::path valuePath(const std::string& name) const;

    // Nothing when the value is missing, unreadable or longer than maxSize.
    std::optional<std::vector<std::uint8_t>> readBinary(
        const std::string& name, std::size_t maxSize = std::numeric_limits<std::size_t>::max()) const;
    // Create the key when missing and store the value. False when the key
    // cannot be opened or the value cannot be written (the old value then stays).
    bool writeBinary(const std::string& name, const std::vector<std::uint8_t>& value) const;
    std::optional<std::string> readString(const std::string& name) const;
    bool writeString(const std::string& name, const std::string& value) const;

private:
    std::filesystem::path m_dir;
};

// The store of the current user (base::configDir()).
SettingsStore userSettings();

// The settings operations. The sink receives what first run has to tell.
// Runs first run when the key is missing; any failure reads as an all-zero
// record. Never throws.
ChatServerCfg ReadConfig(const SettingsStore& settings, const NoticeSink& notices = {});
// False when the key cannot be opened or the record cannot be written.
bool WriteConfig(const SettingsStore& settings, const ChatServerCfg& cfg);
// linkString is decrypted here and encrypted by WriteRegString; every other value
// is plain, and a linkString stored as plain text reads unchanged. A missing
// value (or one that no longer decrypts) reads as empty. Reading never creates
// the key, so it cannot keep first run from happening.
std::string ReadRegString(const SettingsStore& settings, const std::string& name);
bool WriteRegString(const SettingsStore& settings, const std::string& name, const std::string& text);
void InitConfig(const SettingsStore& settings, const NoticeSink& notices = {});
// The first IPv4 address of the machine's host name, dotted; empty when it does not resolve.
std::string GetLocalIp();

}  // namespace store
