// The user record: defaults of absent members, type checks, and the stored text form.
#include "models/user_info.h"
#include "services/errors.h"
#include "support/console_capture.h"

#include <QJsonDocument>
#include <QtTest>

using namespace velmora;
using namespace velmora::test;

// Two ways of reading are held apart here: fromJson throws TypeError on a member of the wrong
// type, while fromJsonString catches the failure, prints one line and returns nothing.
class TestUserInfo : public QObject {
    Q_OBJECT
  private slots:
    void fromJson_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("phonenum");
        QTest::addColumn<QVariant>("enterprise"); // invalid = absent
        QTest::addColumn<QString>("displayName");
        QTest::newRow("only phone") << QByteArray(R"({"phonenum":"138"})") << "138" << QVariant() << "138";
        // Without an explicit display name the enterprise is used first and the phone number after
        // it.
        QTest::newRow("enterprise names it")
            << QByteArray(R"({"phonenum":"138","enterprise":"绿源"})") << "138" << QVariant("绿源") << "绿源";
        // An empty enterprise counts as present, so the record keeps "", but it is passed over as
        // a display name in favour of the phone number.
        QTest::newRow("empty enterprise")
            << QByteArray(R"({"phonenum":"138","enterprise":""})") << "138" << QVariant("") << "138";
        QTest::newRow("explicit display name")
            << QByteArray(R"({"phonenum":"1","enterprise":"E","displayName":"D"})") << "1" << QVariant("E") << "D";
        QTest::newRow("empty object") << QByteArray("{}") << "" << QVariant() << "";
        QTest::newRow("nulls are absent")
            << QByteArray(R"({"phonenum":null,"enterprise":null})") << "" << QVariant() << "";
    }
    void fromJson() {
        QFETCH(QByteArray, json);
        QFETCH(QString, phonenum);
        QFETCH(QVariant, enterprise);
        QFETCH(QString, displayName);
        const UserInfo info = UserInfo::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(info.phonenum(), phonenum);
        // Checked apart from the value because absent and "" are different states. A failed
        // QCOMPARE leaves the test, so the optional is not dereferenced below when it is empty.
        QCOMPARE(info.enterprise().has_value(), enterprise.isValid());
        if (enterprise.isValid())
            QCOMPARE(*info.enterprise(), enterprise.toString());
        QCOMPARE(info.displayName(), displayName);
    }

    // A number is not converted: 138 as a phone number fails instead of becoming "138".
    void wrongTypeFails() {
        QVERIFY_THROWS_EXCEPTION(TypeError,
                                 UserInfo::fromJson(QJsonDocument::fromJson(R"({"phonenum":138})").object()));
        QVERIFY_THROWS_EXCEPTION(TypeError,
                                 UserInfo::fromJson(QJsonDocument::fromJson(R"({"displayName":[]})").object()));
    }

    void storedFormRoundTrips() {
        const UserInfo withEnterprise("138", QStringLiteral("绿源"), "绿源");
        // The text is compared whole, which fixes the member order as well. QJsonObject keeps its
        // keys sorted and would put displayName first.
        QCOMPARE(withEnterprise.toJsonString(),
                 QStringLiteral(R"({"phonenum":"138","enterprise":"绿源","displayName":"绿源"})"));
        QCOMPARE(UserInfo::fromJsonString(withEnterprise.toJsonString()), std::optional<UserInfo>(withEnterprise));
        // An absent enterprise is written as null and not left out. Reading it back relies on null
        // counting as absent.
        const UserInfo without("138", std::nullopt, "138");
        QCOMPARE(without.toJsonString(), QStringLiteral(R"({"phonenum":"138","enterprise":null,"displayName":"138"})"));
        QCOMPARE(UserInfo::fromJsonString(without.toJsonString()), std::optional<UserInfo>(without));
    }

    void fromJsonStringNeverFails_data() {
        QTest::addColumn<QVariant>("text"); // invalid = absent
        QTest::addColumn<bool>("printsLine");
        // Absent and empty text mean that nothing was stored, which is no error, so these two rows
        // print nothing.
        QTest::newRow("absent") << QVariant() << false;
        QTest::newRow("empty") << QVariant("") << false;
        // Valid JSON is not enough: the root has to be an object. The next rows are text cut off
        // in the middle and a member of the wrong type.
        QTest::newRow("array") << QVariant("[1]") << true;
        QTest::newRow("broken") << QVariant("{\"phonenum\":") << true;
        QTest::newRow("number phone") << QVariant(R"({"phonenum":5})") << true;
    }
    void fromJsonStringNeverFails() {
        QFETCH(QVariant, text);
        QFETCH(bool, printsLine);
        ConsoleCapture console;
        // The "empty" row gives an optional that holds "", and the "absent" row gives nullopt, so
        // both cases are passed on as different inputs.
        const std::optional<QString> input = text.isValid() ? std::optional<QString>(text.toString()) : std::nullopt;
        QVERIFY(!UserInfo::fromJsonString(input).has_value());
        // The count comes before the access to lines[0]: if the line is missing, the test ends
        // here and does not index an empty list.
        QCOMPARE(console.lines.size(), printsLine ? 1 : 0);
        if (printsLine)
            QVERIFY(console.lines[0].startsWith("Error decoding UserInfo from JSON string: "));
    }
};

QTEST_GUILESS_MAIN(TestUserInfo)
#include "tst_user_info.moc"
