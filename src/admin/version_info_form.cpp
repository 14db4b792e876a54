/*
 * Builds the about box, a fixed-size dialog with picture, title, a grid of label and text pairs
 * and an OK button. Its content is set once in the constructor; showPage only brings it up.
 */
#include "admin/version_info_form.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/glyphs.h"

namespace admin {

TVersionInfoForm::TVersionInfoForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("VersionInfoForm"));
    setWindowTitle(QStringLiteral("ORLU Server 版本信息"));
    auto* column = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    auto* picture = new QLabel;
    picture->setPixmap(appPicture(64));
    top->addWidget(picture, 0, Qt::AlignTop);
    auto* title = new QLabel(QStringLiteral("ORLU Sever"));
    title->setObjectName(QStringLiteral("LblTitle"));
    QFont big = title->font();
    // Scaled from the label's own font, so the title follows the application font: 10 points
    // become 16.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    title->setFont(big);
    top->addWidget(title, 1, Qt::AlignVCenter);
    column->addLayout(top);

    auto* lines = new QGridLayout;
    // The loop below numbers the grid rows itself, so a new pair needs only an entry here.
    const QString rows[][2] = {
        {QStringLiteral("版本："), QStringLiteral("关注更新版")},
        {QStringLiteral("描述:"), QStringLiteral("便利服务器")},
        {QStringLiteral("产品："), QStringLiteral("Velorin 网页即时聊天服务器")},
        {QStringLiteral("版权："), QStringLiteral("Velorin 开发组")},
        {QStringLiteral("联系："), QStringLiteral("velorin@example.org")},
    };
    int row = 0;
    for (const auto& line : rows) {
        lines->addWidget(new QLabel(line[0]), row, 0, Qt::AlignRight);
        lines->addWidget(new QLabel(line[1]), row, 1);
        ++row;
    }
    lines->setColumnStretch(1, 1);
    column->addLayout(lines);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("确定(&O)"));
    ok->setObjectName(QStringLiteral("BtnOk"));
    buttons->addWidget(ok);
    column->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &QDialog::close);
    // Must stay last, as sizeHint() counts only what has been added. A hint of 280 by 200 becomes
    // 320 by 200; a wider one is kept.
    setFixedSize(sizeHint().expandedTo(QSize(320, 0)));
}

// The index is ignored because there is only one page. raise() and activateWindow() bring forward
// a box that is already open.
void TVersionInfoForm::showPage(int) {
    show();
    raise();
    activateWindow();
}

}  // namespace admin
