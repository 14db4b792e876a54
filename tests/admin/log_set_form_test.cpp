/*
 * Drives the log settings dialog through its real widgets and checks what reaches the stored
 * record and the log files. Each test creates a SettingsWorld first, prepares the record or the
 * files, and then opens the form on one page. Results are read back from the settings bytes, from
 * disk, from the widgets and from the recorded message boxes.
 */
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <fstream>
#include <sstream>

#include "admin/log_set_form.h"
#include "desktop_world.h"
#include "test_main.h"

namespace desktop_tests {
namespace {

template <class W>
W* child(QWidget& parent, const char* name) {
    auto* w = parent.findChild<W*>(QString::fromLatin1(name));
    // qFatal ends the run with the missing name, so callers can use the result without a null
    // check.
    if (w == nullptr) qFatal("no widget %s", name);
    return w;
}

void press(QWidget& form, const char* name) { QTest::mouseClick(child<QPushButton>(form, name), Qt::LeftButton); }

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    // Binary mode keeps the bytes as given, and the temporary stream is closed at the end of the
    // statement, so the form finds a complete file.
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

class LogSetFormTest : public QObject {
    Q_OBJECT

private slots:
    // The page number also picks the switch in the test's member list, so both must keep the same
    // order.
    void applyingOneSwitchChangesThatSwitchAlone_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("refuse");
        QTest::addColumn<QString>("apply");
        QTest::newRow("logon") << 0 << "RadioButton2" << "BtnLogonApply";
        QTest::newRow("system run") << 1 << "RadioButton4" << "Button1";
        QTest::newRow("operator") << 2 << "RadioButton6" << "Button4";
    }
    void applyingOneSwitchChangesThatSwitchAlone() {
        QFETCH(int, page);
        QFETCH(QString, refuse);
        QFETCH(QString, apply);
        SettingsWorld world;
        store::ChatServerCfg cfg = world.read();
        // With every switch on, turning one off is sure to change the record, and a neighbour that
        // was switched off by mistake would show.
        cfg.LogLogon = cfg.LogSysRun = cfg.LogOp = cfg.LogChat = true;
        world.write(cfg);
        const auto before = world.bytes();

        admin::TlogSetForm form(world.settings(), world.view(), world.prompter());
        form.showPage(page);
        child<QRadioButton>(form, refuse.toLatin1().constData())->setChecked(true);
        press(form, apply.toLatin1().constData());

        // Pointers to members, indexed by page: page 1 selects LogSysRun.
        bool store::ChatServerCfg::*const switches[] = {&store::ChatServerCfg::LogLogon, &store::ChatServerCfg::LogSysRun,
                                                        &store::ChatServerCfg::LogOp};
        // The expected record is decoded from the bytes stored before the click, not from cfg, so
        // it starts from exactly what the form found.
        store::ChatServerCfg expected = store::decodeChatServerCfg([&] {
            store::ChatServerCfgBytes bytes{};
            std::copy(before.begin(), before.end(), bytes.begin());
            return bytes;
        }());
        expected.*switches[page] = false;
        const store::ChatServerCfgBytes encoded = store::encodeChatServerCfg(expected);
        const auto after = world.bytes();
        QVERIFY(std::vector<std::uint8_t>(encoded.begin(), encoded.end()) == after);
        int changed = 0;
        // A comparison adds 0 or 1, so the sum is the number of differing bytes. One switch must
        // cost one byte.
        for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
        QCOMPARE(changed, 1);
        QVERIFY(world.prompter().boxes().empty());
    }

    void theSwitchesShownAreTheStoredOnes() {
        SettingsWorld world;
        admin::TlogSetForm form(world.settings(), world.view(), world.prompter());
        form.showPage(0);
        QVERIFY(child<QRadioButton>(form, "RadioButton5")->isChecked());  // first run: operator log on
        QVERIFY(child<QRadioButton>(form, "RadioButton8")->isChecked());  // chat log off
        store::ChatServerCfg cfg = world.read();
        cfg.LogOp = false;
        cfg.LogChat = true;
        world.write(cfg);  // another dialog
        // The form keeps showing its earlier state until load reads the record again.
        form.load();
        QVERIFY(child<QRadioButton>(form, "RadioButton6")->isChecked());
        QVERIFY(child<QRadioButton>(form, "RadioButton7")->isChecked());
    }

    void clearingTheSystemRunLogLeavesTheOperatorLog() {
        SettingsWorld world;
        const std::string sysRun = gbk("启动服务器　时间:2026-12-22 08:00:00\r\n");
        const std::string op = gbk("管理员操作　时间:2026-12-22 08:01:00\r\n");
        // Two entries go into the system run log and one into the operator log, so a clear that
        // hits the wrong file is noticed.
        writeFile(world.logs() / "sysRun.log", sysRun + sysRun);
        writeFile(world.logs() / "op.log", op);
        admin::TlogSetForm form(world.settings(), world.view(), world.prompter());
        form.showPage(1);

        // Button2 brings the file into the memo, which must show the GBK bytes as readable text;
        // Button3 then empties both file and memo.
        press(form, "Button2");
        QVERIFY(child<QPlainTextEdit>(form, "Memo1")->toPlainText().contains(QStringLiteral("启动服务器　时间:")));
        press(form, "Button3");
        QCOMPARE(readFile(world.logs() / "sysRun.log"), std::string());
        QCOMPARE(readFile(world.logs() / "op.log"), op);
        QCOMPARE(child<QPlainTextEdit>(form, "Memo1")->toPlainText(), QString());
        QVERIFY(world.prompter().boxes().empty());
    }

    void aLogThatCannotBeEmptiedIsReported() {
        SettingsWorld world;
        // A directory cannot be opened for writing as a file, which makes the clear fail without
        // depending on permissions.
        std::filesystem::create_directory(world.logs() / "op.log");  // a folder where the file should be
        admin::TlogSetForm form(world.settings(), world.view(), world.prompter());
        form.showPage(2);
        // Marker text: the memo must not be emptied when the file was not, or the window would
        // report a clear that did not happen.
        child<QPlainTextEdit>(form, "Memo2")->setPlainText(QStringLiteral("kept"));
        press(form, "Button6");
        QCOMPARE(world.prompter().boxes().size(), std::size_t{1});
        QCOMPARE(world.prompter().boxes()[0].kind, admin::BoxKind::Error);
        QCOMPARE(child<QPlainTextEdit>(form, "Memo2")->toPlainText(), QStringLiteral("kept"));
    }
};

VELORIN_DESKTOP_TEST(LogSetFormTest)

}  // namespace desktop_tests

#include "log_set_form_test.moc"
