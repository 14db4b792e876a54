// The windows of the desktop program, made in the order of its entry and wired to one server.
#pragma once

#include <memory>

#include "admin/log_set_form.h"
#include "admin/main_window.h"
#include "admin/server_set_form.h"
#include "admin/version_info_form.h"
#include "store/settings.h"

namespace admin {

class Desktop {
public:
    Desktop(Prompter& prompter, bool trayAvailable, const store::SettingsStore& settings);

    // The main window is the engine's view: make the server with it, then attach the server.
    TmainForm& mainForm() { return *m_main; }
    TServerSetForm& serverSettings() { return *m_serverSettings; }
    TlogSetForm& logSettings() { return *m_logSettings; }
    TVersionInfoForm& about() { return *m_about; }

    void attach(engine::Server& server);
    // Shows the main window; starts the server when the stored record asks for it.
    void open();

private:
    store::SettingsStore m_settings;
    std::unique_ptr<TmainForm> m_main;
    // Owned by the main window as their parent.
    TServerSetForm* m_serverSettings = nullptr;
    TlogSetForm* m_logSettings = nullptr;
    TVersionInfoForm* m_about = nullptr;
    engine::Server* m_server = nullptr;
};

}  // namespace admin
