/*
 * Drives the server settings dialog through its widgets, found by object name, and after a press
 * compares the message box, the stored settings and whether the dialog is still open. Page 0 leads
 * to the ports, the room limit and the guest name, page 1 to the database link string. Each test
 * builds its own settings, so nothing stored by one reaches the next. A refused entry must leave
 * the store as it was and the dialog open, while a successful save closes it.
 */
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include <fstream>

#include "admin/link_form.h"
#include "admin/server_set_form.h"
#include "desktop_world.h"
#include "store/link_string.h"
#include "support/temp_dir.h"
#include "test_main.h"

namespace desktop_tests {
namespace {

// Ends the whole program through qFatal when the form has no such widget or it is of another
// class, so callers use the result without a null check.
template <class W>
W* child(QWidget& parent, const char* name) {
    auto* w = parent.findChild<W*>(QString::fromLatin1(name));
    if (w == nullptr) qFatal("no widget %s", name);
    return w;
}

// Replaces the box's whole content in one step; no key events pass through the widget.
void type(QWidget& form, const char* box, const QString& text) { child<QLineEdit>(form, box)->setText(text); }
QString text(QWidget& form, const char* box) { return child<QLineEdit>(form, box)->text(); }
void press(QWidget& form, const char* name) { QTest::mouseClick(child<QPushButton>(form, name), Qt::LeftButton); }

// The last piece, x, has no equals sign. A string rebuilt from the dialog's boxes would not have
// it, as the expected strings in savingAConnection_data show, so an exact comparison tells whether
// the stored string was left alone.
const QString kPostgres =
    QStringLiteral("Provider=PostgreSQL;Host=db.example;Port=5433;Database=chat;User ID=velorin;Password=s3cret;x");

}  // namespace

// QTest runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name without that ending, which then runs once per row. Q_OBJECT in a .cpp file needs
// the .moc include at the end.
class ServerSetFormTest : public QObject {
    Q_OBJECT

private slots:
    // An empty guest name is no error: the default takes its place on saving, and the port typed
    // beside it is stored as given.
    void anEmptyGuestNameStoresTheDefault() {
        SettingsWorld world;
        admin::TServerSetForm form(world.settings(), world.view(), world.prompter());
        form.showPage(0);
        type(form, "EdtGuestname", QString());
        type(form, "EdtLsnPort", QStringLiteral("9090"));
        press(form, "BtnOk");
        QCOMPARE(world.prompter().lastText(), QStringLiteral("成功保存系统配置信息！"));
        QCOMPARE(world.prompter().boxes().back().kind, admin::BoxKind::Information);
        QCOMPARE(world.read().GuestName, gbk("过客"));
        QCOMPARE(world.read().LsnPort, 9090);
        QVERIFY(!form.isVisible());
    }

    // Each row spoils one box. The row "5 " shows that a trailing blank is refused as well and not
    // trimmed away.
    void aBoxThatIsNotANumberStoresNothing_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("typed");
        QTest::newRow("letter after the listen port") << "EdtLsnPort" << "8080x";
        QTest::newRow("letter in the send port") << "Edit1" << "80a10";
        QTest::newRow("empty number of rooms") << "edtmaxchannel" << "";
        QTest::newRow("blank after the rooms") << "edtmaxchannel" << "5 ";
    }
    void aBoxThatIsNotANumberStoresNothing() {
        QFETCH(QString, box);
        QFETCH(QString, typed);
        SettingsWorld world;
        // Taken before the form exists, so that a write by its constructor or by showPage would
        // count as a change too.
        const auto before = world.bytes();
        admin::TServerSetForm form(world.settings(), world.view(), world.prompter());
        form.showPage(0);
        // Valid changes go into other boxes first. A save that stored box by box until it met the
        // bad one would then show in the byte comparison.
        type(form, "EdtGuestname", QStringLiteral("新过客"));
        type(form, "Edit1", QStringLiteral("8011"));
        child<QCheckBox>(form, "CheckBox1")->setChecked(false);
        // The bad text goes in last because a row may name Edit1, which has just been given 8011;
        // in the other order the valid number would overwrite it.
        type(form, box.toLatin1().constData(), typed);
        press(form, "BtnOk");

        QCOMPARE(world.prompter().lastText(), QStringLiteral("填空必须为数字"));
        QCOMPARE(world.prompter().boxes().back().kind, admin::BoxKind::Error);
        QVERIFY(world.bytes() == before);
        QVERIFY(form.isVisible());
        // The boxes show the stored values again.
        QCOMPARE(text(form, "EdtGuestname"), QStringLiteral("过客"));
        QCOMPARE(text(form, "EdtLsnPort"), QStringLiteral("8080"));
        QCOMPARE(text(form, "Edit1"), QStringLiteral("8010"));
        // The box was unticked above, so a tick here shows that it was reloaded from the store
        // together with the text boxes.
        QVERIFY(child<QCheckBox>(form, "CheckBox1")->isChecked());
    }

    // The limit is the MaxChannels value in the record, 100 here: 100 itself is accepted and 101
    // is refused.
    void theNumberOfRoomsMayReachTheStoredMaximum_data() {
        QTest::addColumn<int>("rooms");
        QTest::addColumn<bool>("stored");
        QTest::newRow("below") << 5 << true;
        QTest::newRow("equal") << 100 << true;
        QTest::newRow("one more") << 101 << false;
    }
    void theNumberOfRoomsMayReachTheStoredMaximum() {
        QFETCH(int, rooms);
        QFETCH(bool, stored);
        SettingsWorld world;
        const auto before = world.bytes();
        admin::TServerSetForm form(world.settings(), world.view(), world.prompter());
        form.showPage(0);
        QCOMPARE(text(form, "edtmaxchannel"), QStringLiteral("100"));  // loaded, not the form's 5
        type(form, "edtmaxchannel", QString::number(rooms));
        type(form, "EdtGuestname", QStringLiteral("客人"));
        press(form, "BtnOk");
        if (stored) {
            QCOMPARE(world.read().MaxChannels, rooms);
            QCOMPARE(world.read().GuestName, gbk("客人"));
        } else {
            QCOMPARE(world.prompter().lastText(),
                     QStringLiteral("房间数目不能超过系统最大支持数目！\r\r此版本最大房间数目为100！"));
            QCOMPARE(world.prompter().boxes().back().kind, admin::BoxKind::Error);
            // The refused 101 is gone from the box, and the guest name typed with it was not
            // stored either, since the bytes are unchanged.
            QCOMPARE(text(form, "edtmaxchannel"), QStringLiteral("100"));
            QVERIFY(world.bytes() == before);
        }
    }

    // OK on page 0 must carry over what the user did not touch: the choice of PostgreSQL, the 60
    // rooms and the link string.
    void aServerOnPostgresqlStaysThereAfterOk() {
        SettingsWorld world;
        store::ChatServerCfg cfg = world.read();
        cfg.UseAccess = false;
        cfg.MaxChannels = 60;
        world.write(cfg);
        // The link string is stored under its own name, apart from the ChatServerCfg record, so it
        // is written and compared separately.
        QVERIFY(store::WriteRegString(world.settings(), "linkString", kPostgres.toStdString()));

        admin::TServerSetForm form(world.settings(), world.view(), world.prompter());
        form.showPage(0);
        // RadioButton2 stands for UseAccess being false. If the form did not load it, the OK below
        // could store the wrong kind of database.
        QVERIFY(child<QRadioButton>(form, "RadioButton2")->isChecked());
        type(form, "EdtGuestname", QStringLiteral("访客"));
        press(form, "BtnOk");
        const store::ChatServerCfg after = world.read();
        QVERIFY(!after.UseAccess);
        QCOMPARE(after.MaxChannels, 60);
        QCOMPARE(after.GuestName, gbk("访客"));
        QCOMPARE(store::ReadRegString(world.settings(), "linkString"), kPostgres.toStdString());
    }

    void aFailedWriteIsReportedInsteadOfSuccess() {
        testing_support::TempDir dir;
        // The store's path runs through "file", which turns from a folder into a regular file
        // before the form writes. Nothing can be created below a regular file, whatever rights the
        // test runs with, whereas removed permissions would not stop root.
        std::filesystem::create_directory(dir.path() / "file");
        const store::SettingsStore settings(dir.path() / "file" / "velorin");
        std::filesystem::remove(dir.path() / "file");
        { std::ofstream(dir.path() / "file") << "not a folder"; }
        engine::NullView view;
        RecordingPrompter prompter;
        admin::TServerSetForm form(settings, view, prompter);
        form.showPage(0);
        // The number must not exceed the limit read from the record. With a limit of 0, a higher
        // number would be refused for that reason and the failing write would not be reached.
        type(form, "edtmaxchannel", QStringLiteral("0"));  // the unreadable record holds 0
        press(form, "BtnOk");
        QCOMPARE(prompter.lastText(), QStringLiteral("写注册表失败，请检查用户权限"));
        QCOMPARE(prompter.boxes().back().kind, admin::BoxKind::Error);
        QVERIFY(form.isVisible());
    }

    void anEmptyLinkStringShowsAnEmptyMemo() {
        SettingsWorld world;
        admin::TServerSetForm form(world.settings(), world.view(), world.prompter());
        form.showPage(1);
        QCOMPARE(child<QPlainTextEdit>(form, "Memo1")->toPlainText(), QString());
    }

    // The other boxes are filled from the parsed string, but the password appears nowhere: six
    // asterisks stand for it in the memo and its own box stays empty.
    void theStoredLinkStringIsShownWithoutItsPassword() {
        SettingsWorld world;
        QVERIFY(store::WriteRegString(world.settings(), "linkString", kPostgres.toStdString()));
        admin::TServerSetForm form(world.settings(), world.view(), world.prompter());
        form.showPage(0);
        // Reaches the page by switching the tab instead of calling showPage(1), so the link data
        // must be loaded on this way too.
        child<QTabWidget>(form, "PageControl1")->setCurrentIndex(1);
        const QString memo = child<QPlainTextEdit>(form, "Memo1")->toPlainText();
        QVERIFY(!memo.contains(QStringLiteral("s3cret")));
        QVERIFY(memo.contains(QStringLiteral("Password=******")));
        QVERIFY(child<QRadioButton>(form, "RadioPostgresql")->isChecked());
        QCOMPARE(text(form, "EdtIp"), QStringLiteral("db.example"));
        QCOMPARE(text(form, "EdtPort"), QStringLiteral("5433"));
        QCOMPARE(text(form, "EdtUid"), QStringLiteral("velorin"));
        QCOMPARE(text(form, "EdtDbName"), QStringLiteral("chat"));
        QCOMPARE(text(form, "EdtPwd"), QString());
    }

    // The column "stored" holds the exact string expected, or nothing where the save must be
    // refused. Unquoted, the semicolon in pa;ss would end the value after "pa", hence the double
    // quotes. The SQL Server string leaves out the port although one is typed, and the blank after
    // "Initial Catalog=" is part of the expected text.
    void savingAConnection_data() {
        QTest::addColumn<bool>("postgresql");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("stored");
        QTest::newRow("sql server, a password that needs quoting")
            << false << "pa;ss"
            << "Provider=SQLOLEDB.1;Password=\"pa;ss\";Persist Security Info=True;User ID=sa;Initial Catalog= chat;Data Source=db.example";
        QTest::newRow("postgresql, a password that needs quoting")
            << true << "pa;ss"
            << "Provider=PostgreSQL;Host=db.example;Port=5433;Database=chat;User ID=sa;Password=\"pa;ss\"";
        QTest::newRow("no password") << true << "" << "";
    }
    void savingAConnection() {
        QFETCH(bool, postgresql);
        QFETCH(QString, password);
        QFETCH(QString, stored);
        SettingsWorld world;
        admin::TServerSetForm form(world.settings(), world.view(), world.prompter());
        form.showPage(1);
        // The kind of database is chosen before the boxes are filled, so that nothing the form
        // does on a change of kind can touch the typed values.
        child<QRadioButton>(form, postgresql ? "RadioPostgresql" : "RadioSqlServer")->setChecked(true);
        type(form, "EdtIp", QStringLiteral("db.example"));
        type(form, "EdtPort", QStringLiteral("5433"));
        type(form, "EdtUid", QStringLiteral("sa"));
        type(form, "EdtPwd", password);
        type(form, "EdtDbName", QStringLiteral("chat"));
        press(form, "Button1");

        QCOMPARE(QString::fromStdString(store::ReadRegString(world.settings(), "linkString")), stored);
        // The refused row ends here. The checks below need a stored string, and the one on the
        // memo could not pass with an empty password, because every text contains the empty text.
        if (stored.isEmpty()) {
            QCOMPARE(world.prompter().lastText(), QStringLiteral("数据库地址，名称，用户名称，密码，都是必须的！"));
            QVERIFY(form.isVisible());
            return;
        }
        QCOMPARE(world.prompter().lastText(), QStringLiteral("保存数据库连接信息成功"));
        QVERIFY(!child<QPlainTextEdit>(form, "Memo1")->toPlainText().contains(password));
        // The database module reads back what was typed.
        const auto target = store::parseLinkString(stored.toStdString(), "driver");
        // QVERIFY leaves the test when it fails, so the next line does not dereference an empty
        // result.
        QVERIFY(target.has_value());
        QCOMPARE(QString::fromStdString(target->password), password);
        QVERIFY(!form.isVisible());
    }
};

// Must stand at namespace scope: it defines a static object whose constructor hands the class to
// main's list during start-up.
VELORIN_DESKTOP_TEST(ServerSetFormTest)

}  // namespace desktop_tests

#include "server_set_form_test.moc"
