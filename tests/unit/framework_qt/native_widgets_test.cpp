// A widget that gets a native window of its own (a box asked for its window
// id, say) must not make its siblings native: the main view's drawing widget
// is one such sibling, and the main window stops drawing it once it is.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <memory>

#include "framework/qt/main_view.h"
#include "test_support.h"

namespace nuvra {
namespace {

class NativeWidgetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        keep_siblings_of_native_widgets_alien();
        static int argc = 1;
        static char name[] = "unit_framework_qt";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override {
        app_.reset();
        QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, false);
    }

    test::ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
    std::unique_ptr<QApplication> app_;
};

TEST_F(NativeWidgetsTest, AWidgetGivenANativeWindowLeavesItsSiblingsAlien) {
    QWidget window;
    window.resize(600, 400);
    auto* drawing = new QWidget(&window);
    auto* other = new QWidget(&window);
    auto* nested = new QWidget(other);
    window.show();
    QApplication::processEvents();

    EXPECT_NE(nested->winId(), WId(0));
    EXPECT_TRUE(nested->testAttribute(Qt::WA_NativeWindow));
    EXPECT_FALSE(drawing->testAttribute(Qt::WA_NativeWindow));
    EXPECT_EQ(drawing->internalWinId(), WId(0));
}

}  // namespace
}  // namespace nuvra
