/*
 * Checks the text handling behind the database link dialog without opening a window. Two
 * table-driven tests feed stored link texts to the password masking and typed texts to the port
 * check. The last test takes link texts apart into the form's boxes and also sends a filled form
 * through building and parsing. In both directions the password must not come back.
 */
#include <QTest>

#include "admin/link_form.h"
#include "test_main.h"

namespace desktop_tests {

class LinkFormTest : public QObject {
    Q_OBJECT

private slots:
    void passwordsAreMasked_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("sql server") << "Provider=SQLOLEDB.1;Password=abc;User ID=sa"
                                    << "Provider=SQLOLEDB.1;Password=******;User ID=sa";
        // The semicolon inside the quotes belongs to the password. Cutting at the first semicolon
        // would leave the second half of it readable.
        QTest::newRow("quoted, with a semicolon") << "Provider=PostgreSQL;Password=\"a;b\";Host=h"
                                                  << "Provider=PostgreSQL;Password=******;Host=h";
        // The key is matched whatever its case, and the output keeps the spelling it was stored
        // with.
        QTest::newRow("odbc PWD, lower case key") << "Driver={x};pwd=abc" << "Driver={x};pwd=******";
        QTest::newRow("uri") << "postgresql://u:abc@h:5432/db" << "postgresql://u:******@h:5432/db";
        QTest::newRow("uri without password") << "postgresql://u@h/db" << "postgresql://u@h/db";
        // An empty value gets no stars, so the text still shows that no password is stored.
        QTest::newRow("empty password stays empty") << "Password=;User ID=sa" << "Password=;User ID=sa";
        QTest::newRow("nothing stored") << "" << "";
    }
    void passwordsAreMasked() {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(admin::maskPassword(stored.toStdString())), shown);
    }

    void thePortBoxTakesOnlyAPort_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("taken");
        // An empty box is accepted because it stands for the default port.
        QTest::newRow("empty: the default") << "" << true;
        QTest::newRow("5432") << "5432" << true;
        QTest::newRow("the highest") << "65535" << true;
        QTest::newRow("a slip") << "54x" << false;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("beyond") << "65536" << false;
        // The value is 5432, within range, yet the twelve characters are refused: the length
        // counts as well as the number.
        QTest::newRow("many digits") << "000000005432" << false;
        QTest::newRow("signed") << "-5432" << false;
        QTest::newRow("blank inside") << "54 32" << false;
    }
    void thePortBoxTakesOnlyAPort() {
        QFETCH(QString, typed);
        QFETCH(bool, taken);
        QCOMPARE(admin::isPortText(typed.toStdString()), taken);
    }

    void aStoredTextFillsTheBoxesButThePassword() {
        const admin::LinkForm uri = admin::linkFormOf("postgresql://velorin:pw@db.example:5433/chat?sslmode=require");
        QCOMPARE(uri.kind, admin::ServerKind::Postgresql);
        QCOMPARE(uri.address, std::string("db.example"));
        QCOMPARE(uri.port, std::string("5433"));
        QCOMPARE(uri.user, std::string("velorin"));
        QCOMPARE(uri.database, std::string("chat"));
        // The text does hold a password; the form must leave its box empty rather than show it.
        QVERIFY(uri.password.empty());

        // The port is left empty here and is not compared afterwards; the kind, address, user and
        // database must survive the round trip.
        admin::LinkForm typed{admin::ServerKind::SqlServer, "10.0.0.5", "", "sa", "secret", "chat room"};
        const admin::LinkForm back = admin::linkFormOf(admin::buildLinkString(typed));
        QCOMPARE(back.kind, admin::ServerKind::SqlServer);
        QCOMPARE(back.address, typed.address);
        QCOMPARE(back.user, typed.user);
        QCOMPARE(back.database, typed.database);
        QVERIFY(back.password.empty());
    }
};

VELORIN_DESKTOP_TEST(LinkFormTest)

}  // namespace desktop_tests

#include "link_form_test.moc"
