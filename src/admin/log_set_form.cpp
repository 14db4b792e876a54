/*
 * Shows four tabs, one for each log switch, and reads or empties the log file behind three of
 * them. The working copy m_cfg ties the steps together: load() fills it from the store and sets
 * the radio buttons, and apply() takes one switch from its buttons and writes the whole record
 * back. The buttons are bound to entries of m_tabs, so that array is filled before the pages are
 * built. Log text travels as GBK bytes from the end of the file and is converted just before
 * display.
 */
#include "admin/log_set_form.h"

#include <QApplication>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <fstream>
#include <iterator>

#include "admin/admin_texts.h"
#include "admin/form_parts.h"
#include "admin/qt_text.h"
#include "store/log.h"

namespace admin {
namespace {

// A log that has grown for years is shown from its last few megabytes.
constexpr std::streamoff kMaxShown = 4 << 20;

// Gives back raw bytes, not text. A file that cannot be opened yields an empty string, so the
// caller needs no separate error path.
std::string tailOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // Up to 4 << 20 = 4194304 bytes the file is read whole. A file of 5000000 bytes is read from
    // offset 5000000 - 4194304 = 805696.
    const std::streamoff start = size > kMaxShown ? size - kMaxShown : 0;
    in.seekg(start);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (start > 0) {
        // Begin at a whole line, never inside a GBK character.
        const std::size_t newline = bytes.find('\n');
        // The newline goes too: in "ab\ncd" it is found at 2, three bytes are erased and "cd" is
        // left. The byte 0x0A is never half of a GBK character, so the cut falls between
        // characters.
        bytes.erase(0, newline == std::string::npos ? 0 : newline + 1);
    }
    return bytes;
}

}  // namespace

// The view and the prompter are held by reference and must outlive the dialog. Nothing is read
// from the store here; the first load() comes with showPage() or the first activation.
TlogSetForm::TlogSetForm(store::SettingsStore settings, engine::EngineView& view, Prompter& prompter, QWidget* parent)
    : QDialog(parent), m_settings(std::move(settings)), m_view(view), m_prompter(prompter) {
    setObjectName(QStringLiteral("logSetForm"));
    setWindowTitle(QStringLiteral("日志设置"));
    resize(520, 400);
    // Must be complete before makeTab() runs, since the button handlers keep references to these
    // elements. The index also picks the row in names and the entry in titles, so all three keep
    // the same order.
    m_tabs = {Tab{&store::ChatServerCfg::LogLogon, store::LogKind::Logon},
              Tab{&store::ChatServerCfg::LogSysRun, store::LogKind::SysRun},
              Tab{&store::ChatServerCfg::LogOp, store::LogKind::Op},
              Tab{&store::ChatServerCfg::LogChat, std::nullopt}};
    // Within a row the order is allow, refuse, apply, read, clear, memo; makeTab() takes them by
    // position.
    const char* names[4][6] = {
        {"RadioButton1", "RadioButton2", "BtnLogonApply", "BtnReadlogon", "BtnClearlogon", "MmLogon"},
        {"RadioButton3", "RadioButton4", "Button1", "Button2", "Button3", "Memo1"},
        {"RadioButton5", "RadioButton6", "Button4", "Button5", "Button6", "Memo2"},
        {"RadioButton7", "RadioButton8", "Button7", "Button8", "Button9", "Memo3"},
    };
    const QString titles[4] = {QStringLiteral("用户登录日志"), QStringLiteral("系统运行日志"),
                               QStringLiteral("管理员操作日志"), QStringLiteral("聊天日志")};
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    m_pages = new QTabWidget(this);
    m_pages->setObjectName(QStringLiteral("PageControl1"));
    for (std::size_t i = 0; i < m_tabs.size(); ++i) m_pages->addTab(makeTab(m_tabs[i], names[i]), titles[i]);
    column->addWidget(m_pages);
    m_statusLine = new QLabel(this);
    m_statusLine->setObjectName(QStringLiteral("StatusLine"));
    column->addWidget(m_statusLine);
}

QWidget* TlogSetForm::makeTab(Tab& tab, const char* names[6]) {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);

    auto* top = new QHBoxLayout;
    auto* group = new QGroupBox(QStringLiteral("是否容许记录"));
    auto* choice = new QHBoxLayout(group);
    tab.allow = new QRadioButton(QStringLiteral("容许记录"));
    tab.refuse = new QRadioButton(QStringLiteral("不容许记录"));
    tab.allow->setObjectName(QString::fromLatin1(names[0]));
    tab.refuse->setObjectName(QString::fromLatin1(names[1]));
    // Stands only until load() sets the stored value. The group box becomes the parent of both
    // buttons, which makes them exclude each other.
    tab.refuse->setChecked(true);
    choice->addWidget(tab.allow);
    choice->addWidget(tab.refuse);
    top->addWidget(group, 1);
    auto* applyButton = pushButton(names[2], QStringLiteral("应用(&S)"));
    top->addWidget(applyButton, 0, Qt::AlignBottom);
    column->addLayout(top);

    auto* actions = new QHBoxLayout;
    auto* read = pushButton(names[3], QStringLiteral("读取日志(&R)"));
    auto* clear = pushButton(names[4], QStringLiteral("清空日志(&L)"));
    actions->addWidget(read);
    actions->addWidget(clear);
    actions->addStretch(1);
    column->addLayout(actions);

    tab.memo = new QPlainTextEdit;
    tab.memo->setObjectName(QString::fromLatin1(names[5]));
    tab.memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    tab.memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tab.memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"), QStringLiteral("WenQuanYi Micro Hei")});
    font.setPixelSize(13);
    tab.memo->setFont(font);
    QPalette palette = tab.memo->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    tab.memo->setPalette(palette);
    column->addWidget(tab.memo, 1);

    connect(applyButton, &QPushButton::clicked, this, [this, &tab] { apply(tab); });
    // Only a tab with a kind gets these two handlers, which is why readLog() and clearLog() may
    // dereference tab.kind without a test.
    if (tab.kind) {
        connect(read, &QPushButton::clicked, this, [this, &tab] { readLog(tab); });
        connect(clear, &QPushButton::clicked, this, [this, &tab] { clearLog(tab); });
    }
    return page;
}

void TlogSetForm::showPage(int page) {
    show();
    raise();
    activateWindow();
    m_pages->setCurrentIndex(page);
    // Called explicitly because a dialog that is already active gets no new WindowActivate event.
    load();
}

bool TlogSetForm::event(QEvent* event) {
    // As the settings dialog: read again when coming back from another window of the program.
    if (event->type() == QEvent::WindowActivate && m_reloadOnActivate) load();
    // activeWindow() is null when another program has taken the focus. Coming back from there does
    // not reload, so choices not yet applied survive; after a window of this program they are read
    // anew.
    if (event->type() == QEvent::WindowDeactivate) m_reloadOnActivate = QApplication::activeWindow() != nullptr;
    return QDialog::event(event);
}

void TlogSetForm::load() {
    m_cfg = store::ReadConfig(m_settings, engine::noticesOn(m_view));
    // logSwitch is a pointer to member, so one loop serves every switch. Checking one button of a
    // pair unchecks the other.
    for (Tab& tab : m_tabs) (m_cfg.*tab.logSwitch ? tab.allow : tab.refuse)->setChecked(true);
}

void TlogSetForm::apply(Tab& tab) {
    // Only this tab's choice enters the record. The other fields are written as the working copy
    // holds them, so changes waiting on other tabs are not saved.
    m_cfg.*tab.logSwitch = tab.allow->isChecked();
    if (!store::WriteConfig(m_settings, m_cfg)) {
        // An earlier success message must not stand beside the error.
        m_statusLine->clear();
        return m_prompter.inform(this, BoxKind::Error, texts::kStoreFailed);
    }
    m_statusLine->setText(texts::kLogSwitchApplied + m_pages->tabText(m_pages->currentIndex()) + QStringLiteral("，") +
                          (tab.allow->isChecked() ? tab.allow->text() : tab.refuse->text()));
}

void TlogSetForm::readLog(Tab& tab) {
    tab.memo->setPlainText(fromGbk(tailOf(store::logDirectory() / store::logFileFor(*tab.kind))));
    // The latest lines are at the end, so the view jumps there.
    tab.memo->verticalScrollBar()->setValue(tab.memo->verticalScrollBar()->maximum());
}

void TlogSetForm::clearLog(Tab& tab) {
    try {
        store::ClearLog(*tab.kind);
        // Reached only when ClearLog() did not throw; after a failure the text read earlier stays
        // in the box.
        tab.memo->clear();
    } catch (const std::exception& e) {
        // The reason names the file and says why, in the program's language (GBK).
        store::logFailure("", e);
        m_prompter.inform(this, BoxKind::Error, fromGbk(e.what()));
    }
}

}  // namespace admin
