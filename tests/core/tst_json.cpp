#include <core/failure.h>
#include <core/json.h>

#include <testsupport.h>

using namespace orvane;

class TestJson : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void placeholder() {}
};

ORVANE_TEST_MAIN(TestJson)
#include "tst_json.moc"
