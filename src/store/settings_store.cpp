/*
 * Maps each value name to one file in m_dir and moves its bytes in or out whole. The string calls
 * wrap the binary ones, and both binary calls go through valuePath, so a value written under one
 * spelling is found under another that differs only in case. Writing makes the folder on demand;
 * reading leaves a missing folder missing and just returns nothing.
 */
#include "store/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "base/paths.h"
#include "store/file_io.h"

namespace store {

SettingsStore::SettingsStore(std::filesystem::path dir) : m_dir(std::move(dir)) {}

bool SettingsStore::keyExists() const {
    std::error_code ec;
    return std::filesystem::is_directory(m_dir, ec);
}

bool SettingsStore::openKey(bool create) const {
    if (keyExists()) return true;
    if (!create || m_dir.empty()) return false;
    std::error_code ec;
    const auto parent = m_dir.parent_path();
    // A failure here is not checked, since mkdir then fails for want of the parent and the call
    // returns false.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (::mkdir(m_dir.c_str(), 0700) == 0) {
        // The umask may have taken bits off; it cannot have added any.
        ::chmod(m_dir.c_str(), 0700);
        return true;
    }
    // Another process may have made the folder since keyExists looked; that counts as opened, but
    // a plain file of that name does not.
    return errno == EEXIST && keyExists();
}

std::filesystem::path SettingsStore::valuePath(const std::string& name) const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string file;
    for (const unsigned char c : name) {
        if (c >= 'A' && c <= 'Z') {
            file += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            file += static_cast<char>(c);
        } else {
            // '.' is 0x2E, so "A.b" becomes "a%2Eb"; '%' itself is escaped too, to %25.
            file += '%';
            file += kHex[c >> 4];
            file += kHex[c & 0xF];
        }
    }
    // The registry allows an unnamed default value; give it a name no other value maps to.
    if (file.empty()) file.push_back('%');
    return m_dir / file;
}

std::optional<std::vector<std::uint8_t>> SettingsStore::readBinary(const std::string& name,
                                                                   std::size_t maxSize) const {
    return readWholeFile(valuePath(name), maxSize);
}

bool SettingsStore::writeBinary(const std::string& name, const std::vector<std::uint8_t>& value) const {
    if (!openKey(true)) return false;
    return replaceFile(valuePath(name), value);
}

std::optional<std::string> SettingsStore::readString(const std::string& name) const {
    auto bytes = readBinary(name);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

bool SettingsStore::writeString(const std::string& name, const std::string& value) const {
    return writeBinary(name, std::vector<std::uint8_t>(value.begin(), value.end()));
}

SettingsStore userSettings() { return SettingsStore(base::configDir()); }

}  // namespace store
