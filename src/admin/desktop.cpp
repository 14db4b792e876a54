#include "admin/desktop.h"

#include "base/paths.h"
#include "net/server.h"
#include "store/log.h"
#include "store/open_database.h"

namespace admin {

Desktop::Desktop(Prompter& prompter, TrayProbe trayAvailable, const store::SettingsStore& settings)
    : m_settings(settings), m_main(std::make_unique<TmainForm>(prompter, std::move(trayAvailable))) {
    m_serverSettings = new TServerSetForm(settings, *m_main, prompter, m_main.get());
    m_logSettings = new TlogSetForm(settings, *m_main, prompter, m_main.get());
    m_about = new TVersionInfoForm(m_main.get());
    // The dialogs' database: a missing database file is told, but does not end the program
    // when a dialog finds it (the server's own database does that).
    m_database = store::openDatabase(m_settings, [main = m_main.get()](store::StoreNotice notice) {
        const store::NoticeWording wording = store::wordingOf(notice);
        main->messageBox(wording.kind, wording.text);
    });
    m_database->setErrorReporter([](const std::string& message) { store::logLine(message, store::LogKind::Error); });
    m_adminOps = std::make_unique<store::AdminOps>(*m_database);
    m_channels = new TChannelSetForm(*m_adminOps, settings, *m_main, prompter, m_main.get());
    m_users = new TUserSetForm(*m_adminOps, prompter, m_main.get());
    m_operators = new TOpSetForm(*m_adminOps, prompter, m_main.get());
    m_main->setDialog(Dialog::Channels, [this](int page) { m_channels->showPage(page); });
    m_main->setDialog(Dialog::Users, [this](int page) { m_users->showPage(page); });
    m_main->setDialog(Dialog::Operators, [this](int page) { m_operators->showPage(page); });
    m_main->setDialog(Dialog::ServerSettings, [this](int page) { m_serverSettings->showPage(page); });
    m_main->setDialog(Dialog::LogSettings, [this](int page) { m_logSettings->showPage(page); });
    m_main->setDialog(Dialog::About, [this](int page) { m_about->showPage(page); });
}

Desktop::~Desktop() {
    // The dialogs go with the main window, before the database they work on.
    m_main.reset();
}

void Desktop::attach(net::Server& server) {
    m_server = &server;
    m_main->attach(server);
}

void Desktop::open() {
    m_main->show();
    // Read whether a server is attached or not: on a fresh account this is first run.
    const bool autoStart = store::ReadConfig(m_settings, engine::noticesOn(*m_main)).AutoStart;
    // The ticked box "自动启动服务器" means what it says.
    if (m_server && autoStart) m_server->startButton();
}

}  // namespace admin
