// TlogSetForm: each log switched on or off in the stored record, log files read and emptied.
#pragma once

#include <QDialog>

#include <array>
#include <optional>

#include "admin/prompter.h"
#include "store/chat_server_cfg.h"
#include "store/log.h"
#include "engine/engine_view.h"
#include "store/settings.h"

class QLabel;
class QPlainTextEdit;
class QRadioButton;
class QTabWidget;

namespace admin {

class TlogSetForm : public QDialog {
    Q_OBJECT

public:
    TlogSetForm(store::SettingsStore settings, engine::EngineView& view, Prompter& prompter, QWidget* parent = nullptr);

    void showPage(int page);
    // Reads the record into the working copy and shows the four switches.
    void load();

protected:
    bool event(QEvent* event) override;

private:
    struct Tab {
        bool store::ChatServerCfg::*logSwitch;
        std::optional<store::LogKind> kind;  // none: the chat log has no file of its own
        QRadioButton* allow = nullptr;
        QRadioButton* refuse = nullptr;
        QPlainTextEdit* memo = nullptr;
    };
    QWidget* makeTab(Tab& tab, const char* names[6]);
    void apply(Tab& tab);
    void readLog(Tab& tab);
    void clearLog(Tab& tab);

    store::SettingsStore m_settings;
    engine::EngineView& m_view;
    Prompter& m_prompter;
    store::ChatServerCfg m_cfg;
    bool m_reloadOnActivate = true;
    QTabWidget* m_pages = nullptr;
    QLabel* m_statusLine = nullptr;
    std::array<Tab, 4> m_tabs;
};

}  // namespace admin
