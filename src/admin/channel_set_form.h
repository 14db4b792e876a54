// TChannelSetForm: the system rooms of channeldata, listed, shown, changed, deleted and
// added. Works on the database alone; the running server sees the changes at its next start.
#pragma once

#include <QDialog>

#include <array>

#include "admin/form_parts.h"
#include "admin/prompter.h"
#include "store/admin_ops.h"
#include "store/chat_server_cfg.h"
#include "store/settings.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QTabWidget;

namespace admin {

class TChannelSetForm : public QDialog {
    Q_OBJECT

public:
    // view receives the messages of a first run that reading the record may cause.
    TChannelSetForm(store::AdminOps& ops, store::SettingsStore settings, base::EngineView& view, Prompter& prompter,
                    QWidget* parent = nullptr);

    // Shows the dialog (modeless) with the tab of that index: 0 the list, 1 the add tab.
    void showPage(int page);
    // Reads the record's MaxRoomUsers, reloads the list and clears the fields.
    void FormActivate();

protected:
    bool event(QEvent* event) override;

private:
    QWidget* makeListTab();
    QWidget* makeAddTab();
    void TabSheet1Enter();
    void ChannelListClick();
    void BtnCurEditClick();
    void BtnCurCancelClick();
    void Button1Click();
    void Button2Click();
    // A box from this dialog; closing it brings the dialog back, which reloads the list.
    void say(BoxKind kind, const QString& text);
    void warnUnregistered(const std::string& oplist);
    bool picked() const;
    QString pickedName() const;
    std::array<QCheckBox*, 8> checks() const;

    store::AdminOps& m_ops;
    store::SettingsStore m_settings;
    base::EngineView& m_view;
    Prompter& m_prompter;
    store::ChatServerCfg m_cfg;
    ActivationReload m_activation;
    // A list whose query failed is read again only when asked, not by every activation:
    // the module's own box would bring the dialog back and fail again.
    bool m_loadFailed = false;

    QTabWidget* m_pages = nullptr;
    QListWidget* m_list = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_owner = nullptr;
    QLineEdit* m_operators = nullptr;
    QPlainTextEdit* m_topic = nullptr;
    QLineEdit* m_maxUsers = nullptr;
    QCheckBox* m_guestSay = nullptr;
    QCheckBox* m_pubSay = nullptr;
    QCheckBox* m_chgName = nullptr;
    QCheckBox* m_moreIpInto = nullptr;
    QCheckBox* m_kick = nullptr;
    QCheckBox* m_ban = nullptr;
    QCheckBox* m_opOther = nullptr;
    QCheckBox* m_lock = nullptr;
    QLineEdit* m_newName = nullptr;
    QLineEdit* m_newOps = nullptr;
    QPlainTextEdit* m_newTopic = nullptr;
};

}  // namespace admin
