#include "core/print_line.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace nuvra {
namespace {

std::string thread_line(int thread, int n) {
    // long enough that an unlocked writer would be split by another
    return fmt::format("thread {} line {} {}", thread, n, std::string(200, static_cast<char>('a' + thread)));
}

void print_from_threads(int threads, int per_thread) {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, per_thread] {
            for (int n = 0; n < per_thread; ++n) print_line(thread_line(t, n));
        });
    for (auto& w : workers) w.join();
}

// Sends a standard stream to a file while alive.
class StreamToFile {
public:
    StreamToFile(std::FILE* stream, const std::filesystem::path& file) : stream_(stream) {
        std::fflush(stream_);
        saved_ = dup(fileno(stream_));
        f_ = std::fopen(file.c_str(), "w");
        if (saved_ < 0 || !f_) throw std::runtime_error("cannot redirect the stream");
        dup2(fileno(f_), fileno(stream_));
    }
    ~StreamToFile() {
        std::fflush(stream_);
        dup2(saved_, fileno(stream_));
        close(saved_);
        std::fclose(f_);
    }

private:
    std::FILE* stream_;
    int saved_ = -1;
    std::FILE* f_ = nullptr;
};

// Each thread's lines arrive whole and in that thread's order.
void expect_whole_lines_in_order(const std::vector<std::string>& lines, int threads, int per_thread) {
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
    std::map<int, int> next;
    for (const auto& line : lines) {
        int t = -1, n = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d", &t, &n), 2) << line;
        ASSERT_EQ(line, thread_line(t, n));
        EXPECT_EQ(n, next[t]++) << "thread " << t;
    }
}

TEST(LineCapture, RecordsLinesFromAllThreads) {
    test::TempDir dir;
    LineCapture capture;
    {
        StreamToFile quiet(stdout, dir.path() / "out.txt");
        print_from_threads(8, 200);
    }
    expect_whole_lines_in_order(capture.lines(), 8, 200);
}

TEST(PrintLine, ConcurrentLinesNeverMixOnStandardOutput) {
    test::TempDir dir;
    auto file = dir.path() / "out.txt";
    {
        StreamToFile redirect(stdout, file);
        print_from_threads(6, 300);
    }

    std::vector<std::string> lines;
    std::istringstream in(test::read_file(file));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    expect_whole_lines_in_order(lines, 6, 300);
}

// A line that the stream cannot take (a pipe whose reader is gone) is
// dropped: the process goes on, and the next line goes out alone once the
// stream works again.
TEST(PrintLine, ALineThatCannotBeWrittenIsDropped) {
    struct sigaction before {};
    sigaction(SIGPIPE, nullptr, &before);
    ignore_write_signals();
    const std::pair<FILE*, void (*)(std::string_view)> cases[] = {{stdout, print_line}, {stderr, print_error}};
    for (auto [stream, print] : cases) {
        int gone[2], working[2];
        ASSERT_EQ(pipe(gone), 0);
        ASSERT_EQ(pipe2(working, O_NONBLOCK), 0);
        close(gone[0]);
        std::fflush(stream);
        int saved = dup(fileno(stream));
        dup2(gone[1], fileno(stream));
        print("lost");
        dup2(working[1], fileno(stream));
        print("kept");
        dup2(saved, fileno(stream));
        close(saved);
        close(gone[1]);
        close(working[1]);
        char buf[64] = {};
        ssize_t n = read(working[0], buf, sizeof buf - 1);
        close(working[0]);
        EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), "kept\n")
            << (stream == stdout ? "stdout" : "stderr");
    }
    sigaction(SIGPIPE, &before, nullptr);
}

using Written = std::pair<std::string, std::string>;  // printed, then what the reader gets

// Prints each case on standard output and on standard error; the reader of
// each stream (and the capture, for standard output) gets what it should.
void expect_written(const std::vector<Written>& cases) {
    test::TempDir dir;
    for (auto [stream, print] : {std::pair<FILE*, void (*)(std::string_view)>{stdout, print_line},
                                 std::pair<FILE*, void (*)(std::string_view)>{stderr, print_error}}) {
        auto file = dir.path() / "out.txt";
        LineCapture capture;
        {
            StreamToFile redirect(stream, file);
            for (const auto& c : cases) print(c.first);
        }
        std::string expected;
        std::vector<std::string> expected_lines;
        for (const auto& c : cases) {
            expected += c.second + "\n";
            expected_lines.push_back(c.second);
        }
        EXPECT_EQ(test::read_file(file), expected) << (stream == stdout ? "stdout" : "stderr");
        // The capture holds what the reader saw.
        if (stream == stdout) {
            EXPECT_EQ(capture.lines(), expected_lines);
        }
    }
}

// Outside text inside a line can neither end the line nor reach the
// reader's terminal as a control sequence; everything else goes out as is.
TEST(PrintLine, ControlCharactersInsideALineAreWrittenVisibly) {
    using namespace std::string_literals;
    expect_written({
        {"✅ 配置已保存到文件: \"/tmp/x\"", "✅ 配置已保存到文件: \"/tmp/x\""},
        {"a\tb", "a\tb"},
        {"two\nlines", "two\\x0alines"},
        {"back\rwards", "back\\x0dwards"},
        {"Z4K7\x1b]0;title\x07 1500\x1b[2J", "Z4K7\\x1b]0;title\\x07 1500\\x1b[2J"},
        {"nul\0here"s, "nul\\x00here"},
        {"del\x7f", "del\\x7f"},
        {"\x01\x1f", "\\x01\\x1f"},
        // C1 code points (two bytes in UTF-8): CSI and NEL
        {"csi\xc2\x9b" "2J nel\xc2\x85", "csi\\u009b2J nel\\u0085"},
        {"\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
        // neighbours that are printable: no-break space and é
        {"nbsp\xc2\xa0 \xc3\xa9 end", "nbsp\xc2\xa0 \xc3\xa9 end"},
        {"", ""},
    });
}

// A byte that is not part of valid UTF-8 goes out as \xNN, one for each such
// byte; the bytes after it are read afresh, so a valid character right after
// a broken one stays as it is. Valid text, however rare, is untouched.
TEST(PrintLine, BytesOutsideValidUtf8AreWrittenAsHex) {
    expect_written({
        // a lone continuation byte: 0x9B is CSI to a terminal not in UTF-8 mode
        {"Access denied \x9b" "2J", "Access denied \\x9b2J"},
        {"\x80\xbf", "\\x80\\xbf"},
        {"\x1b\x9b" "31m", "\\x1b\\x9b31m"},
        // lead bytes cut short: at the end, before ASCII, before a valid character
        {"end\xc2", "end\\xc2"},
        {"\xe4\xb8" "A", "\\xe4\\xb8A"},
        {"\xe4\xb8" "中文", "\\xe4\\xb8中文"},
        {"\xf0\x9f\x94" "🔋", "\\xf0\\x9f\\x94🔋"},
        {"\xc3\xc3\xa9", "\\xc3é"},
        {"\xe4\xc2\x9b", "\\xe4\\u009b"},
        // overlong forms
        {"\xc0\xaf \xc1\xbf", "\\xc0\\xaf \\xc1\\xbf"},
        {"\xc0\x80", "\\xc0\\x80"},
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"\xf0\x80\x80\xaf", "\\xf0\\x80\\x80\\xaf"},
        // a surrogate in UTF-8 form, and past U+10FFFF
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        // bytes that never stand in UTF-8
        {"\xf5\x80 \xf8 \xfe\xff", "\\xf5\\x80 \\xf8 \\xfe\\xff"},
        // valid at the edges: U+D7FF, U+E000, U+FFFD, U+10000, U+10FFFF
        {"\xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbd \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
         "\xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbd \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf"},
        {"❌ 设备 NuvraBloc Z4K7 1500 (A1B2C3D4) 触发的sleep操作执行失败: 执行睡眠失败: 拒绝 (exit status 1)",
         "❌ 设备 NuvraBloc Z4K7 1500 (A1B2C3D4) 触发的sleep操作执行失败: 执行睡眠失败: 拒绝 (exit status 1)"},
    });
}

TEST(LineCapture, QueriesAndClear) {
    LineCapture capture;
    print_line("✅ 配置已保存到文件: \"/tmp/x\"");
    print_fmt("🔍 扫描到 {} 个设备", 2);
    print_error("not on standard output");
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"✅ 配置已保存到文件: \"/tmp/x\"", "🔍 扫描到 2 个设备"}));
    EXPECT_TRUE(capture.contains("🔍 扫描到 2 个设备"));
    EXPECT_FALSE(capture.contains("🔍 扫描到"));  // whole lines only
    EXPECT_EQ(capture.matching("扫描"), std::vector<std::string>{"🔍 扫描到 2 个设备"});
    EXPECT_TRUE(capture.matching("nothing like this").empty());
    capture.clear();
    EXPECT_TRUE(capture.lines().empty());
    print_line("after clear");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"after clear"});
}

TEST(LineCapture, OnlyLinesPrintedWhileItLives) {
    print_line("before");
    {
        LineCapture capture;
        print_line("during");
        EXPECT_EQ(capture.lines(), std::vector<std::string>{"during"});
    }
    print_line("between");
    LineCapture later;
    EXPECT_TRUE(later.lines().empty());
    print_line("");
    EXPECT_EQ(later.lines(), std::vector<std::string>{""});
}

}  // namespace
}  // namespace nuvra
