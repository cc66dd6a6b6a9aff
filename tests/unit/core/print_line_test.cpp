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

// Sends standard output to a file while alive.
class StdoutToFile {
public:
    explicit StdoutToFile(const std::filesystem::path& file) {
        std::fflush(stdout);
        saved_ = dup(fileno(stdout));
        f_ = std::fopen(file.c_str(), "w");
        if (saved_ < 0 || !f_) throw std::runtime_error("cannot redirect standard output");
        dup2(fileno(f_), fileno(stdout));
    }
    ~StdoutToFile() {
        std::fflush(stdout);
        dup2(saved_, fileno(stdout));
        close(saved_);
        std::fclose(f_);
    }

private:
    int saved_ = -1;
    FILE* f_ = nullptr;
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
        StdoutToFile quiet(dir.path() / "out.txt");
        print_from_threads(8, 200);
    }
    expect_whole_lines_in_order(capture.lines(), 8, 200);
}

TEST(PrintLine, ConcurrentLinesNeverMixOnStandardOutput) {
    test::TempDir dir;
    auto file = dir.path() / "out.txt";
    {
        StdoutToFile redirect(file);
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
