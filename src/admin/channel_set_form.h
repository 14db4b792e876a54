// TChannelSetForm: the system rooms of channeldata, listed, shown, changed, deleted and
// added. Works on the database alone; the running server sees the changes at its next start.
#pragma once

#include <array>

#include "admin/list_dialog.h"
#include "engine/engine_view.h"
#include "store/admin_ops.h"
#include "store/chat_server_cfg.h"
#include "store/settings.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

namespace admin {

class TChannelSetForm : public ListDialog {
    Q_OBJECT

public:
    // view receives the messages of a first run that reading the record may cause.
    TChannelSetForm(store::AdminOps& ops, store::SettingsStore settings, engine::EngineView& view, Prompter& prompter,
                    QWidget* parent = nullptr);

    // Reads the record's MaxRoomUsers, reloads the list and clears the fields.
    void FormActivate() override;

private:
    QWidget* makeListTab();
    QWidget* makeAddTab();
    void TabSheet1Enter();
    void listTabEntered() override { TabSheet1Enter(); }
    void ChannelListClick();
    void listRowPicked() override { ChannelListClick(); }
    void BtnCurEditClick();
    void BtnCurCancelClick();
    void Button1Click();
    void Button2Click();
    void warnUnregistered(const std::string& oplist);
    bool picked() const;
    QString pickedName() const;

    store::SettingsStore m_settings;
    engine::EngineView& m_view;
    store::ChatServerCfg m_cfg;

    QLineEdit* m_name = nullptr;
    QLineEdit* m_owner = nullptr;
    QLineEdit* m_operators = nullptr;
    QPlainTextEdit* m_topic = nullptr;
    QLineEdit* m_maxUsers = nullptr;
    // One for each of base::kShownPermissions, in its order.
    std::array<QCheckBox*, base::kShownPermissions.size()> m_checks{};
    QLineEdit* m_newName = nullptr;
    QLineEdit* m_newOps = nullptr;
    QPlainTextEdit* m_newTopic = nullptr;
};

}  // namespace admin
