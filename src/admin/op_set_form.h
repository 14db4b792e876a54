// TOpSetForm: the system operators (userdata rows with isop), listed, shown, stripped of
// the right (they stay users), and added as new users with the right.
#pragma once

#include "admin/list_dialog.h"

class QLineEdit;

namespace admin {

class TOpSetForm : public ListDialog {
    Q_OBJECT

public:
    TOpSetForm(store::AdminOps& ops, Prompter& prompter, QWidget* parent = nullptr);

    // Reloads the list and empties the three boxes of the list page.
    void FormActivate() override;

private:
    QWidget* makeListPage();
    QWidget* makeAddPage();
    void listbox1Click();
    void listTabEntered() override { FormActivate(); }  // TabSheet1Enter does what the activation does
    void listRowPicked() override { listbox1Click(); }
    void BtnEditClick();
    void Button1Click();

    QLineEdit* m_name = nullptr;
    QLineEdit* m_registered = nullptr;
    QLineEdit* m_lastLogon = nullptr;
    QLineEdit* m_newName = nullptr;
    QLineEdit* m_newPassword = nullptr;
};

}  // namespace admin
