/*
 * Checks DateFormat::birthdayFromText against a table of typed texts. Qt Test runs the _data slot
 * first, then the slot of the same name once per row, where QFETCH takes the cells by column name.
 * The current year is a column, so the expected dates stay right whatever day the test runs.
 */
#include "base/dateFormat.h"

#include <QtTest>

// Birthdays as people type them, read against a given current year.
class TestDateFormat : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void birthdayFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("currentYear");
        QTest::addColumn<QDate>("expected");
        QTest::newRow("German") << "15.03.1970" << 2026 << QDate(1970, 3, 15);
        QTest::newRow("short, blanks") << "  5.3.1970 " << 2026 << QDate(1970, 3, 5);
        QTest::newRow("ISO") << "1970-03-15" << 2026 << QDate(1970, 3, 15);
        QTest::newRow("ISO short parts") << "1970-3-5" << 2026 << QDate(1970, 3, 5);
        // A two-digit year: this century up to the current year, the last one after it.
        QTest::newRow("yy this year") << "1.1.26" << 2026 << QDate(2026, 1, 1);
        QTest::newRow("yy next year") << "1.1.27" << 2026 << QDate(1927, 1, 1);
        // The century follows currentYear: with 2000, 00 stays 2000, while 01 would be 2001 and
        // drops to 1901.
        QTest::newRow("yy 00 in 2000") << "1.1.00" << 2000 << QDate(2000, 1, 1);
        QTest::newRow("yy 01 in 2000") << "1.1.01" << 2000 << QDate(1901, 1, 1);
        QTest::newRow("yy 99 in 2099") << "31.12.99" << 2099 << QDate(2099, 12, 31);
        QTest::newRow("leap day") << "29.2.1996" << 2026 << QDate(1996, 2, 29);
        // A default QDate is null, the result demanded for refused text here and below.
        QTest::newRow("no leap day") << "29.2.1997" << 2026 << QDate();
        QTest::newRow("no such month") << "1.13.1970" << 2026 << QDate();
        QTest::newRow("three-digit year") << "1.1.970" << 2026 << QDate();
        QTest::newRow("day and month only") << "15.03." << 2026 << QDate();
        QTest::newRow("words") << "um 1970" << 2026 << QDate();
        QTest::newRow("date and more") << "15.03.1970 abends" << 2026 << QDate();
        // Arabic-Indic digits for 15.03.1970: a check accepting any Unicode digit would fail this
        // row.
        QTest::newRow("other digits") << "١٥.٠٣.١٩٧٠" << 2026 << QDate();
        QTest::newRow("empty") << "" << 2026 << QDate();
    }
    void birthdayFromText()
    {
        QFETCH(QString, text);
        QFETCH(int, currentYear);
        QFETCH(QDate, expected);
        QCOMPARE(DateFormat::birthdayFromText(text, currentYear), expected);
    }
};

// Needs no display, as it creates only a QCoreApplication.
QTEST_GUILESS_MAIN(TestDateFormat)
#include "tst_dateformat.moc"
