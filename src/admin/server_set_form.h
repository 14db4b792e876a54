// TServerSetForm: the stored settings the server reads at its next start: ports, guest
// name, start-up switches, rooms, the database and the connection text of a database server.
#pragma once

#include <QDialog>

#include "admin/prompter.h"
#include "store/chat_server_cfg.h"
#include "engine/engine_view.h"
#include "store/settings.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QTabWidget;

namespace admin {

class TServerSetForm : public QDialog {
    Q_OBJECT

public:
    // view receives the messages of a first run that reading the record may cause.
    TServerSetForm(store::SettingsStore settings, engine::EngineView& view, Prompter& prompter, QWidget* parent = nullptr);

    // Shows the dialog (modeless) with the tab of that index.
    void showPage(int page);
    // Reads the record into the working copy and fills the first tab from it.
    void load();

signals:
    void settingsSaved();

protected:
    bool event(QEvent* event) override;

private:
    QWidget* makeServerTab();
    QWidget* makeLinkTab();
    void TabSheet1Enter();
    void TabSheet2Enter();
    void BtnOkClick();
    void Button1Click();
    // A box from this dialog; closing it brings the dialog back, which reloads the record.
    void say(BoxKind kind, const QString& text);

    store::SettingsStore m_settings;
    engine::EngineView& m_view;
    Prompter& m_prompter;
    store::ChatServerCfg m_cfg;
    bool m_reloadOnActivate = true;

    QTabWidget* m_pages = nullptr;
    QLineEdit* m_lsnPort = nullptr;
    QLineEdit* m_sndPort = nullptr;
    QLineEdit* m_guestName = nullptr;
    QCheckBox* m_autoStart = nullptr;
    QCheckBox* m_minimizeToTray = nullptr;
    QLineEdit* m_maxChannels = nullptr;
    QCheckBox* m_createChannel = nullptr;
    QCheckBox* m_createSysOp = nullptr;
    QRadioButton* m_access = nullptr;
    QRadioButton* m_databaseServer = nullptr;

    QRadioButton* m_sqlServer = nullptr;
    QRadioButton* m_postgresql = nullptr;
    QLineEdit* m_address = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_database = nullptr;
    QPlainTextEdit* m_linkMemo = nullptr;
};

}  // namespace admin
