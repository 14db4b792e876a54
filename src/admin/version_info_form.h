// TVersionInfoForm: the about box.
#pragma once

#include <QDialog>

namespace admin {

class TVersionInfoForm : public QDialog {
    Q_OBJECT

public:
    explicit TVersionInfoForm(QWidget* parent = nullptr);
    void showPage(int page);
};

}  // namespace admin
