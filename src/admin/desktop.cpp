#include "admin/desktop.h"

#include "engine/server.h"

namespace admin {

Desktop::Desktop(Prompter& prompter, bool trayAvailable, const store::SettingsStore& settings)
    : m_settings(settings), m_main(std::make_unique<TmainForm>(prompter, trayAvailable)) {
    m_serverSettings = new TServerSetForm(settings, *m_main, prompter, m_main.get());
    m_logSettings = new TlogSetForm(settings, *m_main, prompter, m_main.get());
    m_about = new TVersionInfoForm(m_main.get());
    m_main->setDialog(Dialog::ServerSettings, [this](int page) { m_serverSettings->showPage(page); });
    m_main->setDialog(Dialog::LogSettings, [this](int page) { m_logSettings->showPage(page); });
    m_main->setDialog(Dialog::About, [this](int page) { m_about->showPage(page); });
}

void Desktop::attach(engine::Server& server) {
    m_server = &server;
    m_main->attach(server);
}

void Desktop::open() {
    m_main->show();
    // The ticked box "自动启动服务器" means what it says.
    if (m_server && store::ReadConfig(m_settings, *m_main).AutoStart) m_server->startButton();
}

}  // namespace admin
