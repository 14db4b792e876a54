// Every message box of the window and the dialogs goes through this, so that tests
// can answer in advance and record what was asked.
#pragma once

#include <QString>

class QWidget;

namespace admin {

enum class BoxKind { Plain, Information, Warning, Error };

class Prompter {
public:
    virtual ~Prompter() = default;
    // A question with Yes and No; true for Yes.
    virtual bool confirm(QWidget* parent, const QString& text) = 0;
    // A confirmation with OK and Cancel; true for OK.
    virtual bool confirmOkCancel(QWidget* parent, const QString& text) { return confirm(parent, text); }
    virtual void inform(QWidget* parent, BoxKind kind, const QString& text) = 0;
};

// Real modal boxes, titled with the application's name.
class QtPrompter : public Prompter {
public:
    bool confirm(QWidget* parent, const QString& text) override;
    bool confirmOkCancel(QWidget* parent, const QString& text) override;
    void inform(QWidget* parent, BoxKind kind, const QString& text) override;
};

// The system's texts break lines with CR, which a Qt box does not show as a break.
QString boxText(const QString& text);

}  // namespace admin
