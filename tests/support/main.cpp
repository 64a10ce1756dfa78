// One application object for the whole test run, made before any test: the
// window tests get a QApplication on the offscreen platform, the others a
// QCoreApplication.
#include <gtest/gtest.h>

#ifdef TAVOK_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
#ifdef TAVOK_TEST_WIDGETS
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
