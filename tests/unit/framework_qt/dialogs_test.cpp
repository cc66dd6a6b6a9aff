// The message and ask boxes take only the keys pressed while they are up:
// a key held down since before repeats into the box that opens, which must
// not answer it. Key events as the platform hands them to the box's window,
// on the offscreen platform. And the boxes keep the keyboard from the
// window they block, and leave its other widgets as they are.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <memory>
#include <vector>

#include "framework/qt/dialogs.h"
#include "test_support.h"

namespace nuvra {
namespace {

constexpr quint32 ESCAPE_CODE = 9, RETURN_CODE = 36, TAB_CODE = 23;

struct Key {
    QEvent::Type type;
    int key;
    quint32 code;
    quint64 stamp;
    bool repeat = false;
};
Key press(int key, quint32 code, quint64 stamp, bool repeat = false) { return {QEvent::KeyPress, key, code, stamp, repeat}; }
Key release(int key, quint32 code, quint64 stamp, bool repeat = false) { return {QEvent::KeyRelease, key, code, stamp, repeat}; }

class DialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "unit_framework_qt";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
        parent_ = std::make_unique<QWidget>();
        parent_->resize(600, 400);
        parent_->show();
    }
    void TearDown() override {
        delete box_.data();
        parent_.reset();
        app_.reset();
    }

    void open(bool asking) {
        DialogRequest request;
        request.asking = asking;
        request.kind = "warning";
        request.title = asking ? "确认重置" : "保存失败";
        request.text = "text";
        request.yes_label = asking ? "是" : "确定";
        request.no_label = "否";
        box_ = open_dialog(parent_.get(), request, [this](bool yes) { answers_.push_back(yes); });
        QApplication::processEvents();
        ASSERT_TRUE(box_->isVisible());
        ASSERT_NE(box_->windowHandle(), nullptr);
    }
    // The keyboard given to the window the boxes block, as a click or the
    // toolkit's own hand-back does.
    QWindow* keyboard_to_parent() {
        parent_->activateWindow();
        QApplication::processEvents();
        return QGuiApplication::focusWindow();
    }

    // As the platform delivers it: a shortcut check first for a press, then the key.
    void send(const Key& k) {
        if (!up()) return;
        auto deliver = [&](QEvent::Type type) {
            QKeyEvent e(type, k.key, Qt::NoModifier, k.code, 0, 0, QString(), k.repeat);
            e.setTimestamp(k.stamp);
            if (type == QEvent::ShortcutOverride) e.ignore();
            QApplication::sendEvent(box_->windowHandle(), &e);
        };
        if (k.type == QEvent::KeyPress) deliver(QEvent::ShortcutOverride);
        deliver(k.type);
        QApplication::processEvents();
    }
    void send(const std::vector<Key>& keys) {
        for (const Key& k : keys) send(k);
    }
    bool up() { return box_ && box_->isVisible(); }

    test::ScopedEnv platform_{"QT_QPA_PLATFORM", "offscreen"};
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QWidget> parent_;
    QPointer<QMessageBox> box_;
    std::vector<bool> answers_;
};

struct HeldCase {
    const char* name;
    bool asking;
    std::vector<Key> keys;
};

// Keys held down since before the box came up: neither their repeats nor
// their release answer it.
TEST_F(DialogsTest, RepeatsOfAKeyHeldSinceBeforeAnswerNothing) {
    const std::vector<HeldCase> cases{
        {"Escape's repeats, marked as such", false,
         {release(Qt::Key_Escape, ESCAPE_CODE, 700, true), press(Qt::Key_Escape, ESCAPE_CODE, 700, true),
          release(Qt::Key_Escape, ESCAPE_CODE, 740, true), press(Qt::Key_Escape, ESCAPE_CODE, 740, true)}},
        {"Escape's repeats, unmarked, one stamp per pair", false,
         {release(Qt::Key_Escape, ESCAPE_CODE, 700), press(Qt::Key_Escape, ESCAPE_CODE, 700),
          release(Qt::Key_Escape, ESCAPE_CODE, 740), press(Qt::Key_Escape, ESCAPE_CODE, 740)}},
        {"Return's repeats and its last release", true,
         {release(Qt::Key_Return, RETURN_CODE, 700), press(Qt::Key_Return, RETURN_CODE, 700),
          release(Qt::Key_Return, RETURN_CODE, 900)}},
        {"Escape on an ask box", true,
         {release(Qt::Key_Escape, ESCAPE_CODE, 700), press(Qt::Key_Escape, ESCAPE_CODE, 700)}},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.name);
        answers_.clear();
        open(c.asking);
        send(c.keys);
        EXPECT_TRUE(up());
        EXPECT_TRUE(answers_.empty());
        // Then the user's own key answers it.
        send(press(Qt::Key_Escape, ESCAPE_CODE, 5000));
        EXPECT_FALSE(up());
        EXPECT_EQ(answers_, std::vector<bool>{false});
        delete box_.data();
    }
}

struct OwnCase {
    const char* name;
    bool asking;
    std::vector<Key> keys;
    std::vector<bool> answers;
};

TEST_F(DialogsTest, AKeyPressedWhileTheBoxIsUpAnswersIt) {
    const std::vector<OwnCase> cases{
        {"Escape on a message", false, {press(Qt::Key_Escape, ESCAPE_CODE, 100)}, {false}},
        {"Return on a message", false, {press(Qt::Key_Return, RETURN_CODE, 100)}, {false}},
        {"Escape on an ask box is no", true, {press(Qt::Key_Escape, ESCAPE_CODE, 100)}, {false}},
        {"Return on an ask box is its default, yes", true, {press(Qt::Key_Return, RETURN_CODE, 100)}, {true}},
        {"pressed again after a held key's release", false,
         {release(Qt::Key_Escape, ESCAPE_CODE, 700), press(Qt::Key_Escape, ESCAPE_CODE, 701)}, {false}},
        // The platform stamps nothing: no two keys count as one repeat.
        {"events with no time stamp", false,
         {release(Qt::Key_Escape, ESCAPE_CODE, 0), press(Qt::Key_Escape, ESCAPE_CODE, 0)}, {false}},
    };
    for (const OwnCase& c : cases) {
        SCOPED_TRACE(c.name);
        answers_.clear();
        open(c.asking);
        send(c.keys);
        EXPECT_FALSE(up());
        EXPECT_EQ(answers_, c.answers);
        delete box_.data();
    }
}

// A key the box had the first press of keeps repeating into it: Tab held
// down moves the focus on at every repeat.
TEST_F(DialogsTest, RepeatsOfAKeyPressedHereStillReachTheBox) {
    open(true);
    QWidget* first = QApplication::focusWidget();
    ASSERT_NE(first, nullptr);
    send(press(Qt::Key_Tab, TAB_CODE, 100));
    QWidget* second = QApplication::focusWidget();
    EXPECT_NE(second, first);
    send({release(Qt::Key_Tab, TAB_CODE, 760), press(Qt::Key_Tab, TAB_CODE, 760)});
    EXPECT_EQ(QApplication::focusWidget(), first);
    EXPECT_TRUE(up());
    EXPECT_TRUE(answers_.empty());
}

TEST_F(DialogsTest, TheKeyboardThatReachesTheBlockedWindowGoesToTheTopBox) {
    EXPECT_EQ(keyboard_to_parent(), parent_->windowHandle()) << "no box up: the window keeps it";
    open(true);
    QPointer<QMessageBox> first = box_;
    open(false);
    EXPECT_EQ(keyboard_to_parent(), box_->windowHandle());
    send(press(Qt::Key_Return, RETURN_CODE, 100));
    ASSERT_FALSE(up());
    ASSERT_TRUE(first && first->isVisible());
    EXPECT_EQ(keyboard_to_parent(), first->windowHandle()) << "the box still up once the top one is answered";
    box_ = first;
    send(press(Qt::Key_Escape, ESCAPE_CODE, 200));
    EXPECT_EQ(answers_, (std::vector<bool>{false, false}));
    EXPECT_EQ(keyboard_to_parent(), parent_->windowHandle()) << "all answered";
}

// The web view draws through a widget of its own, which the main window
// draws only while it has no native window.
TEST_F(DialogsTest, ABoxGivesNoWidgetOfItsParentANativeWindow) {
    auto* drawing = new QWidget(parent_.get());
    drawing->resize(parent_->size());
    drawing->show();
    open(false);
    EXPECT_FALSE(drawing->testAttribute(Qt::WA_NativeWindow));
    EXPECT_EQ(drawing->internalWinId(), WId(0));
    EXPECT_FALSE(parent_->testAttribute(Qt::WA_NativeWindow));
}

}  // namespace
}  // namespace nuvra
