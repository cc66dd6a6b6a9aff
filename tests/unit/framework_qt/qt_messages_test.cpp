// Qt's own messages on standard error: in Qt's form (its message pattern,
// the category before the message), written through the line escaping.
// Qt reads the pattern once in a process, at its first message, and any
// other test of this binary may have made Qt print one already. So each
// case runs in a process started afresh, never in a fork of this one: the
// threadsafe style of death tests runs this binary again for each.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "framework/qt/qt_messages.h"

namespace nuvra {
namespace {

struct Case {
    const char* name;
    std::optional<std::string> pattern;  // QT_MESSAGE_PATTERN
    std::function<void()> messages;
    std::string expected;  // all of standard error
    int signal = 0;        // the child's end by signal, 0 for a normal end
};

// The page's console lines come from Qt's web engine under category "js".
void js_console(const QString& text) { QMessageLogger(nullptr, 0, nullptr, "js").warning().noquote() << text; }

TEST(QtMessages, QtMessagesKeepTheirFormAndAreWrittenEscaped) {
    const Case cases[] = {
        {"default category: the message alone", std::nullopt,
         [] { qWarning("plain \x1b[2J and \xc2\x9b"); }, "plain \\x1b[2J and \\u009b\n"},
        {"the page's console: js, then the message", std::nullopt,
         [] { js_console(QString::fromUtf8("睡眠操作执行失败: Access denied \x1b[31m \xef\xbf\xbd")); },
         "js: 睡眠操作执行失败: Access denied \\x1b[31m \xef\xbf\xbd\n"},
        {"each level, each on its own line", std::nullopt,
         [] {
             qDebug("debug\x07");
             qInfo("info");
             qCritical("critical\x1b");
         },
         "debug\\x07\ninfo\ncritical\\x1b\n"},
        {"a message over several lines keeps its breaks, each line escaped", std::nullopt,
         [] {
             js_console("two\nlines\x1b");
             qWarning("ends in a break\r\n");
         },
         "js: two\nlines\\x1b\nends in a break\\x0d\n\n"},
        {"QT_MESSAGE_PATTERN is honoured", std::string("%{type} [%{category}] %{message}"),
         [] {
             js_console("a\x1b");
             qWarning("b");
         },
         "warning [js] a\\x1b\nwarning [default] b\n"},
        {"a message that the pattern leaves out prints nothing", std::string("%{if-debug}%{message}%{endif}"),
         [] {
             qWarning("gone\x1b");
             qDebug("kept\x1b");
         },
         "kept\\x1b\n"},
        {"a fatal message is written, then the process aborts", std::nullopt,
         [] {
             qWarning("before");
             qFatal("fatal \x1b]0;title\x07");
         },
         "before\nfatal \\x1b]0;title\\x07\n", SIGABRT},
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto& c : cases) {
        const auto messages_then_exit = [&c] {
            const rlimit no_core{0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            if (c.pattern) setenv("QT_MESSAGE_PATTERN", c.pattern->c_str(), 1);
            else unsetenv("QT_MESSAGE_PATTERN");
            install_qt_message_handler();
            c.messages();
            std::exit(0);
        };
        const auto ended_as_expected = [&c](int status) {
            return c.signal ? WIFSIGNALED(status) && WTERMSIG(status) == c.signal
                            : WIFEXITED(status) && WEXITSTATUS(status) == 0;
        };
        EXPECT_EXIT(messages_then_exit(), ended_as_expected, ::testing::Eq(c.expected)) << c.name;
    }
}

}  // namespace
}  // namespace nuvra
