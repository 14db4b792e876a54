/*
 * Shows the program's questions and notices as modal Qt boxes and turns the button pressed into a
 * bool; each text goes through boxText first.
 */
#include "admin/prompter.h"

#include <QApplication>
#include <QMessageBox>

namespace admin {

QString boxText(const QString& text) {
    QString shown = text;
    // CRLF goes first: with lone CRs replaced first, "a\r\nb" would end up with two breaks instead
    // of one.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

bool QtPrompter::confirm(QWidget* parent, const QString& text) {
    // No is the default button and closing the box counts as No, so only a pressed Yes gives true.
    return QMessageBox::question(parent, QApplication::applicationName(), boxText(text),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool QtPrompter::confirmOkCancel(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, QApplication::applicationName(), boxText(text),
                                 QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) == QMessageBox::Ok;
}

void QtPrompter::inform(QWidget* parent, BoxKind kind, const QString& text) {
    const QString title = QApplication::applicationName();
    switch (kind) {
    // The static calls below each bring an icon, so the iconless box is built and run by hand.
    case BoxKind::Plain: QMessageBox(QMessageBox::NoIcon, title, boxText(text), QMessageBox::Ok, parent).exec(); break;
    case BoxKind::Information: QMessageBox::information(parent, title, boxText(text)); break;
    case BoxKind::Warning: QMessageBox::warning(parent, title, boxText(text)); break;
    case BoxKind::Error: QMessageBox::critical(parent, title, boxText(text)); break;
    }
}

}  // namespace admin
