/*
 * Checks how error texts are finished for display and how the system's own messages are trimmed.
 * Each test is a pair of slots: QTest runs the one ending in _data first, then calls the other
 * once for each row, so a new case needs only a new row.
 */
#include "ErrorText.h"

#include <QTest>

class TestErrorText : public QObject
{
    Q_OBJECT

private slots:
    void displayedMessage_data();
    void displayedMessage();
    void trimmedSystemText_data();
    void trimmedSystemText();
};

void TestErrorText::displayedMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    // The expected results follow the code of the last character: up to the full stop (0x2E),
    // which covers the blank, quotation mark, closing parenthesis and comma, nothing is added.
    // From the slash (0x2F) on, a full stop is.
    QTest::newRow("letter") << "Stream write error"
                            << "Stream write error.";
    QTest::newRow("closing parenthesis") << "Error (7)"
                                         << "Error (7)";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("quotation mark") << "Invalid URL: \"x\""
                                    << "Invalid URL: \"x\"";
    QTest::newRow("comma") << "a,"
                           << "a,";
    QTest::newRow("space") << "a "
                           << "a ";
    QTest::newRow("slash, just past the full stop") << "a/"
                                                    << "a/.";
    QTest::newRow("digit") << "The server answered 404"
                           << "The server answered 404.";
    QTest::newRow("non-ascii") << QString::fromUtf8("Fehler ü") << QString::fromUtf8("Fehler ü.");
    // An empty message stays empty rather than turning into a lone full stop.
    QTest::newRow("empty") << QString() << QString();
}

void TestErrorText::displayedMessage()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(korvane::DisplayedMessage(message), shown);
}

void TestErrorText::trimmedSystemText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");

    QTest::newRow("system style") << "Permission denied.\r\n"
                                  << "Permission denied";
    // Blanks and full stops alternate here, so they have to be removed together: taking off the
    // blanks once and then the stops once would leave "No route. ".
    QTest::newRow("mixed tail") << "No route. . \n"
                                << "No route";
    QTest::newRow("inner kept") << "a. b"
                                << "a. b";
    QTest::newRow("nothing left") << ". \r\n"
                                  << "";
}

void TestErrorText::trimmedSystemText()
{
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    QCOMPARE(QString::fromStdString(korvane::TrimmedSystemText(text.toStdString())), trimmed);
}

QTEST_APPLESS_MAIN(TestErrorText)
#include "tst_errortext.moc"
