#include <QtTest>
class TestSync : public QObject
{
    Q_OBJECT
};
QTEST_MAIN(TestSync)
#include "tst_sync.moc"
