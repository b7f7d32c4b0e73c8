#pragma once

#include "testsiteserver.h"

#include <testsupport.h>

#include <QApplication>

// Like ORVANE_TEST_MAIN for tests with web views: a widget application, and the test CA
// installed before the first web view exists.
#ifndef Q_MOC_RUN
#define ORVANE_BROWSER_TEST_MAIN(TestObject) \
    int main(int argc, char *argv[]) \
    { \
        QApplication app(argc, argv); \
        app.setAttribute(Qt::AA_Use96Dpi, true); \
        orvane::test::installStrictMessageHandler(); \
        orvane::test::TestSiteCertificates::install(); \
        TestObject tc; \
        QTEST_SET_MAIN_SOURCE_PATH \
        return QTest::qExec(&tc, argc, argv); \
    }
#endif
