// ListDialog: what the room, user and operator dialogs share. A list tab and an add tab; the
// list is read again whenever the dialog comes back to the front and after each of its boxes.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "admin/form_parts.h"
#include "admin/prompter.h"
#include "store/admin_ops.h"

class QFormLayout;
class QHBoxLayout;
class QLabel;
class QListWidget;
class QTabWidget;

namespace admin {

class ListDialog : public QDialog {
    Q_OBJECT

public:
    // Shows the dialog (modeless) with the tab of that index: 0 the list, 1 the add tab.
    void showPage(int page);
    // Reloads the list and empties the list tab's fields.
    virtual void FormActivate() = 0;

protected:
    ListDialog(store::AdminOps& ops, Prompter& prompter, const char* objectName, const QString& title,
               QWidget* parent);

    // Called by each dialog's constructor once it has built the two tabs.
    void addTabs(QWidget* listTab, const QString& listTitle, QWidget* addTab, const QString& addTitle);
    // The list tab, "TabSheet1", with the list at the left of its row, under the heading if
    // there is one; picking a row calls listRowPicked. The rest of the row is the dialog's.
    struct ListTab {
        QWidget* tab;
        QHBoxLayout* row;
    };
    ListTab listTab(const char* listName, const QString& heading = {});
    // The add tab's two buttons at the foot of its form: "增加(&A)" runs add, the other closes.
    void addButtons(QFormLayout* form, const char* addName, const QString& cancelText, std::function<void()> add);
    // Fills the list anew; nothing is a failed query.
    void fillList(const std::optional<std::vector<std::string>>& names);
    // A box from this dialog; closing it brings the dialog back, which reloads the list.
    // It also empties the status line.
    void say(BoxKind kind, const QString& text);
    // An add that met a registered user of that very name: asks whether to make that user a
    // system operator instead, and does so on OK. False when the name is no registered user.
    bool offerPromotion(const QString& name);
    // A short word in the status line at the foot of the dialog that a change worked.
    void tell(const QString& text);

    virtual void listRowPicked() = 0;
    // The list tab was chosen; the user dialog does nothing then.
    virtual void listTabEntered() {}

    bool event(QEvent* event) override;

    store::AdminOps& m_ops;
    Prompter& m_prompter;
    QTabWidget* m_pages = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_statusLine = nullptr;

private:
    ActivationReload m_activation;
    // A list whose query failed is read again only when asked, not by every activation:
    // the module's own box would bring the dialog back and fail again.
    bool m_loadFailed = false;
};

}  // namespace admin
