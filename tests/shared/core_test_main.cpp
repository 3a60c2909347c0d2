// The test main of the cores' tests: a QCoreApplication and nothing more, so
// a rule that needs a window (or a display) cannot pass here by accident.
#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
