// The windows of the desktop program, made in the order of its entry and wired to one server.
#pragma once

#include <memory>

#include "admin/channel_set_form.h"
#include "admin/log_set_form.h"
#include "admin/main_window.h"
#include "admin/op_set_form.h"
#include "admin/server_set_form.h"
#include "admin/user_set_form.h"
#include "admin/version_info_form.h"
#include "store/admin_ops.h"
#include "store/data_module.h"
#include "store/settings.h"

namespace admin {

class Desktop {
public:
    Desktop(Prompter& prompter, TrayProbe trayAvailable, const store::SettingsStore& settings);
    ~Desktop();

    // The main window is the engine's view: make the server with it, then attach the server.
    TmainForm& mainForm() { return *m_main; }
    TServerSetForm& serverSettings() { return *m_serverSettings; }
    TlogSetForm& logSettings() { return *m_logSettings; }
    TVersionInfoForm& about() { return *m_about; }
    TChannelSetForm& channels() { return *m_channels; }
    TUserSetForm& users() { return *m_users; }
    TOpSetForm& operators() { return *m_operators; }

    void attach(net::Server& server);
    // Shows the main window; starts the server when the stored record asks for it.
    void open();

private:

    store::SettingsStore m_settings;
    std::unique_ptr<TmainForm> m_main;
    // The dialogs' own connection, so that they work whether the server runs or not.
    std::unique_ptr<store::TDataMdl> m_database;
    std::unique_ptr<store::AdminOps> m_adminOps;
    // Owned by the main window as their parent.
    TServerSetForm* m_serverSettings = nullptr;
    TlogSetForm* m_logSettings = nullptr;
    TVersionInfoForm* m_about = nullptr;
    TChannelSetForm* m_channels = nullptr;
    TUserSetForm* m_users = nullptr;
    TOpSetForm* m_operators = nullptr;
    net::Server* m_server = nullptr;
};

}  // namespace admin
