// TOpSetForm: the system operators (userdata rows with isop), listed, shown, stripped of
// the right (they stay users), and added as new users with the right.
#pragma once

#include <QDialog>

#include "admin/form_parts.h"
#include "admin/prompter.h"
#include "store/admin_ops.h"

class QLineEdit;
class QListWidget;
class QTabWidget;

namespace admin {

class TOpSetForm : public QDialog {
    Q_OBJECT

public:
    TOpSetForm(store::AdminOps& ops, Prompter& prompter, QWidget* parent = nullptr);

    // Shows the dialog (modeless) with the page of that index: 0 the list, 1 the add page.
    void showPage(int page);
    // Reloads the list and empties the three boxes of the list page.
    void FormActivate();

protected:
    bool event(QEvent* event) override;

private:
    QWidget* makeListPage();
    QWidget* makeAddPage();
    void listbox1Click();
    void BtnEditClick();
    void Button1Click();
    void say(BoxKind kind, const QString& text);

    store::AdminOps& m_ops;
    Prompter& m_prompter;
    ActivationReload m_activation;
    bool m_loadFailed = false;

    QTabWidget* m_pages = nullptr;
    QListWidget* m_list = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_registered = nullptr;
    QLineEdit* m_lastLogon = nullptr;
    QLineEdit* m_newName = nullptr;
    QLineEdit* m_newPassword = nullptr;
};

}  // namespace admin
