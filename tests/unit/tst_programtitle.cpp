/*
 * Runs korvane::ProgramTitle over a table of executable paths and compares each result with the
 * expected title. Qt Test calls title_data() first and then title() once per row, so the column
 * names must agree between the two.
 */
#include "ProgramTitle.h"

#include <QTest>

class TestProgramTitle : public QObject
{
    Q_OBJECT

private slots:
    void title_data();
    void title();
};

void TestProgramTitle::title_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("title");

    QTest::newRow("shipped name") << "/usr/bin/Korvane"
                                  << "Korvane";
    QTest::newRow("windows name") << "Korvane.exe"
                                  << "Korvane";
    // The title ends at the first dot of the file name, not the last, and letters after the first
    // become lower case: "KorVane.Setup.exe" gives "KorVane", then "Korvane".
    QTest::newRow("renamed copy") << "/tmp/KorVane.Setup.exe"
                                  << "Korvane";
    QTest::newRow("all capitals") << "./KORVANE"
                                  << "Korvane";
    QTest::newRow("first letter keeps its case") << "korvane"
                                                 << "korvane";
    QTest::newRow("non-ascii") << QString::fromUtf8("/opt/ÄRGER.bin") << QString::fromUtf8("Ärger");
    QTest::newRow("leading dot") << "/home/u/.Korvane"
                                 << "";
#ifdef Q_OS_WIN
    QTest::newRow("windows path") << "C:\\Program Files\\Korvane\\Korvane.exe"
                                  << "Korvane";
    // The dot in the folder "u.s" must not end the title, so the folders have to go before the
    // cut.
    QTest::newRow("renamed copy, windows path") << "C:\\Users\\u.s\\Downloads\\KorVane.Setup.exe"
                                                << "Korvane";
#endif
}

void TestProgramTitle::title()
{
    QFETCH(QString, executable);
    QFETCH(QString, title);
    QCOMPARE(korvane::ProgramTitle(executable), title);
}

QTEST_APPLESS_MAIN(TestProgramTitle)
#include "tst_programtitle.moc"
