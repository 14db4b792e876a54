// The desktop program in the test's process: its windows, a real server on loopback
// ports with the real SQLite database, settings and logs in temporary folders.
#pragma once

#include <functional>
#include <memory>

#include "admin/desktop.h"
#include "app/chat_service.h"
#include "recording_prompter.h"
#include "support/temp_dir.h"

namespace desktop_tests {

struct WorldOptions {
    admin::TrayProbe trayAvailable = true;
    // Changes to the stored record (ports are 0, AutoStart off before it runs).
    std::function<void(store::ChatServerCfg&)> configure{};
};

class DesktopWorld {
public:
    explicit DesktopWorld(WorldOptions options = {});
    ~DesktopWorld();

    admin::TmainForm& form() { return m_desktop->mainForm(); }
    admin::Desktop& desktop() { return *m_desktop; }
    engine::Server& server() { return m_service->server(); }
    RecordingPrompter& prompter() { return m_prompter; }
    const store::SettingsStore& settings() const { return m_settings; }
    const std::filesystem::path& home() const { return m_home.path(); }

    // Presses the start button and waits until the server runs.
    bool start();

private:
    testing_support::TempDir m_home;
    testing_support::TempDir m_config;
    RecordingPrompter m_prompter;
    store::SettingsStore m_settings;
    std::unique_ptr<admin::Desktop> m_desktop;
    std::unique_ptr<app::ChatService> m_service;
};

// A record and settings folder of its own, for the dialogs.
class SettingsWorld {
public:
    SettingsWorld();
    ~SettingsWorld();
    const store::SettingsStore& settings() const { return m_settings; }
    const std::filesystem::path& logs() const { return m_logs.path(); }
    store::ChatServerCfg read() const;
    void write(const store::ChatServerCfg& cfg) const;
    std::vector<std::uint8_t> bytes() const;
    RecordingPrompter& prompter() { return m_prompter; }
    engine::EngineView& view() { return m_view; }

private:
    testing_support::TempDir m_config;
    testing_support::TempDir m_logs;
    store::SettingsStore m_settings;
    RecordingPrompter m_prompter;
    engine::NullView m_view;
};

std::string gbk(const char* utf8);

}  // namespace desktop_tests
