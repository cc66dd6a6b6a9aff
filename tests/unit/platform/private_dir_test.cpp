// The single-instance socket's folder: which folders are trusted, the
// fallback the program makes itself, and the uid at a socket's other end.
// Other owners are planted with chown, so these tests run as root.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/private_dir.h"
#include "test_support.h"

namespace nuvra {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// A uid other than the test's own. Chown gives a folder to it to plant another owner's folder, and
// connect_as switches a child to it. It also appears literally in the expected error texts, so
// changing it means changing those strings as well.
constexpr std::uint32_t OTHER_UID = 12345;

// What a test puts at a path before the check.
enum class Plant { Nothing, Dir0700, Dir0755, Dir0777, Dir0750, Dir0705, Dir0710, Dir0701, OtherOwner0700, SymlinkToOwnDir, File };

// Snapshot of a path as lstat sees it, taken before and after a call so the test can prove that
// the call left the path untouched. It holds the permission bits only, the owner uid, and whether
// the path itself is a link.
struct Planted {
    mode_t mode = 0;
    std::uint32_t owner = 0;
    bool symlink = false;
};

// Puts the requested kind of entry at p; Plant::Nothing leaves p absent. Fatal assertions inside
// the lambda leave only the lambda.
void plant(const fs::path& p, Plant what) {
    auto dir = [&](mode_t mode) {
        // mkdir's mode is reduced by the umask, so the folder is made closed first. The next line
        // then sets the wanted mode exactly. For example, with umask 022 a mkdir asking for 0777
        // would give 0755.
        ASSERT_EQ(mkdir(p.c_str(), 0700), 0) << p;
        ASSERT_EQ(chmod(p.c_str(), mode), 0) << p;  // exact, whatever the umask
    };
    switch (what) {
        case Plant::Nothing: break;
        case Plant::Dir0700: dir(0700); break;
        case Plant::Dir0755: dir(0755); break;
        case Plant::Dir0777: dir(0777); break;
        case Plant::Dir0750: dir(0750); break;
        case Plant::Dir0705: dir(0705); break;
        case Plant::Dir0710: dir(0710); break;
        case Plant::Dir0701: dir(0701); break;
        // The folder is made by us and then handed to OTHER_UID, which only root may do. The mode
        // stays 0700, so ownership is the only thing wrong with it.
        case Plant::OtherOwner0700:
            dir(0700);
            ASSERT_EQ(chown(p.c_str(), OTHER_UID, OTHER_UID), 0) << "planting another owner's folder needs root: " << std::strerror(errno);
            break;
        // The target is a sibling "<p>.target" that is itself a real 0700 folder of ours. A check
        // that followed the link would therefore pass, so any failure comes from the link alone.
        case Plant::SymlinkToOwnDir: {
            fs::path target = p.string() + ".target";
            ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
            ASSERT_EQ(chmod(target.c_str(), 0700), 0);
            fs::create_symlink(target, p);
            break;
        }
        case Plant::File: test::write_file(p, "x"); break;
    }
}

// Uses lstat, not stat, so a symlink is reported as the link rather than its target. Returns
// nullopt when nothing is there. The 07777 mask drops the file-type bits and keeps the permission,
// setuid, setgid and sticky bits.
std::optional<Planted> look(const fs::path& p) {
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) return std::nullopt;
    return Planted{static_cast<mode_t>(st.st_mode & 07777), st.st_uid, S_ISLNK(st.st_mode)};
}

// The table shows that any group or others bit fails, even execute only (0710, 0701). Only owner
// bits are allowed. The failure texts are matched as substrings, and the error must also name the
// path.
TEST(CheckPrivateDir, TrustsOnlyARealDirectoryOfTheUserClosedToOthers) {
    struct Case {
        const char* name;
        Plant plant;
        std::optional<std::uint32_t> uid;  // the user checked for; default: this process
        const char* failure;                 // nullptr: trusted
    } cases[] = {
        {"own 0700", Plant::Dir0700, {}, nullptr},
        {"own 0755", Plant::Dir0755, {}, "has mode 0755, open to others"},
        {"own 0777", Plant::Dir0777, {}, "has mode 0777, open to others"},
        {"own 0750", Plant::Dir0750, {}, "has mode 0750, open to others"},
        {"own 0705", Plant::Dir0705, {}, "has mode 0705, open to others"},
        {"group may enter", Plant::Dir0710, {}, "has mode 0710, open to others"},
        {"others may enter", Plant::Dir0701, {}, "has mode 0701, open to others"},
        {"planted by another uid", Plant::OtherOwner0700, {}, "is owned by uid 12345, not "},
        {"ours, checked for another uid", Plant::Dir0700, OTHER_UID, "is owned by uid "},
        {"symlink to an own 0700 folder", Plant::SymlinkToOwnDir, {}, "is a symbolic link"},
        {"a file", Plant::File, {}, "is not a directory"},
        {"missing", Plant::Nothing, {}, "No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh temporary folder for each case keeps one case's planted entry from affecting the
        // next case.
        TempDir tmp;
        fs::path dir = tmp.path() / "d";
        plant(dir, c.plant);
        auto before = look(dir);
        // The "ours, checked for another uid" case passes OTHER_UID for a folder we own. The owner
        // check therefore compares against the given uid, not against the process uid.
        Status s = check_private_dir(dir, c.uid.value_or(current_user_id()));
        if (!c.failure) {
            EXPECT_TRUE(s.ok()) << s.error();
        } else {
            ASSERT_FALSE(s.ok());
            EXPECT_NE(s.error().find(dir.string()), std::string::npos) << s.error();
            EXPECT_NE(s.error().find(c.failure), std::string::npos) << s.error();
        }
        // Checking never changes what it looks at.
        auto after = look(dir);
        // A missing path must stay missing, so the check never creates what it looks at.
        ASSERT_EQ(before.has_value(), after.has_value());
        if (before) {
            EXPECT_EQ(after->mode, before->mode);
            EXPECT_EQ(after->owner, before->owner);
            EXPECT_EQ(after->symlink, before->symlink);
        }
    }
}

// The runtime folder is taken only if it is absolute and passes the same checks as
// check_private_dir. Otherwise the result is <temp>/nuvra-<uid>, which is made 0700 when absent
// and reused when ours and closed. A bad fallback is an error, with no further place tried.
TEST(ChoosePrivateDir, RuntimeFolderWhenTrustedElseTheUsersOwnTempFolder) {
    enum class Runtime { Unset, Good, Loose0755, Open0777, OtherOwner, Symlink, Relative, Missing, File };
    enum class Want { Runtime, Fallback, Failure };
    struct Case {
        const char* name;
        Runtime runtime;
        Plant fallback;        // what already sits at <temp>/nuvra-<uid>
        Want want;
        const char* failure = nullptr;
    } cases[] = {
        {"runtime folder", Runtime::Good, Plant::Nothing, Want::Runtime},
        {"runtime folder, fallback planted", Runtime::Good, Plant::OtherOwner0700, Want::Runtime},
        {"no runtime folder: fallback made", Runtime::Unset, Plant::Nothing, Want::Fallback},
        {"no runtime folder: own fallback reused", Runtime::Unset, Plant::Dir0700, Want::Fallback},
        {"runtime 0755", Runtime::Loose0755, Plant::Nothing, Want::Fallback},
        {"runtime 0777", Runtime::Open0777, Plant::Nothing, Want::Fallback},
        {"runtime of another uid", Runtime::OtherOwner, Plant::Nothing, Want::Fallback},
        {"runtime a symlink", Runtime::Symlink, Plant::Nothing, Want::Fallback},
        {"runtime relative", Runtime::Relative, Plant::Nothing, Want::Fallback},
        {"runtime missing", Runtime::Missing, Plant::Nothing, Want::Fallback},
        {"runtime a file", Runtime::File, Plant::Nothing, Want::Fallback},
        {"fallback planted by another uid", Runtime::Unset, Plant::OtherOwner0700, Want::Failure, "is owned by uid 12345"},
        {"fallback 0755", Runtime::Unset, Plant::Dir0755, Want::Failure, "has mode 0755"},
        {"fallback 0777", Runtime::Unset, Plant::Dir0777, Want::Failure, "has mode 0777"},
        {"fallback group may enter", Runtime::Unset, Plant::Dir0710, Want::Failure, "has mode 0710"},
        {"fallback a symlink to an own folder", Runtime::Unset, Plant::SymlinkToOwnDir, Want::Failure, "is a symbolic link"},
        {"fallback a file", Runtime::Unset, Plant::File, Want::Failure, "is not a directory"},
        {"bad runtime and planted fallback", Runtime::Loose0755, Plant::OtherOwner0700, Want::Failure, "is owned by uid 12345"},
    };
    // One uid is used for the fallback name, the call and the owner expectation, so all three
    // agree.
    const std::uint32_t uid = current_user_id();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        fs::path temp = tmp.path() / "tmp";
        // The mkdir mode is reduced by the umask, so the next line sets the world-writable sticky
        // mode explicitly.
        ASSERT_EQ(mkdir(temp.c_str(), 0777), 0);
        ASSERT_EQ(chmod(temp.c_str(), 01777), 0);  // like /tmp
        // The exact path the code is expected to use or make as the fallback.
        fs::path fallback = temp / ("nuvra-" + std::to_string(uid));
        plant(fallback, c.fallback);
        // Taken before the call, so the checks after the call can tell whether something already
        // planted was repaired or replaced.
        auto before = look(fallback);

        fs::path runtime_dir = tmp.path() / "runtime";
        // Starts as an absolute path to a folder not yet made. Unset turns it into nullopt, and
        // Missing keeps the path without planting anything there.
        std::optional<fs::path> runtime = runtime_dir;
        switch (c.runtime) {
            case Runtime::Unset: runtime.reset(); break;
            case Runtime::Good: plant(runtime_dir, Plant::Dir0700); break;
            case Runtime::Loose0755: plant(runtime_dir, Plant::Dir0755); break;
            case Runtime::Open0777: plant(runtime_dir, Plant::Dir0777); break;
            case Runtime::OtherOwner: plant(runtime_dir, Plant::OtherOwner0700); break;
            case Runtime::Symlink: plant(runtime_dir, Plant::SymlinkToOwnDir); break;
            case Runtime::Relative:
                plant(runtime_dir, Plant::Dir0700);
                // fs::relative is taken against the working directory. The folder behind it is a
                // good 0700 folder of ours, so only its relativeness can cause it to be refused.
                runtime = fs::relative(runtime_dir);
                ASSERT_TRUE(runtime->is_relative());
                break;
            case Runtime::Missing: break;
            case Runtime::File: plant(runtime_dir, Plant::File); break;
        }

        auto got = choose_private_dir(runtime, temp, uid);
        switch (c.want) {
            case Want::Runtime:
                ASSERT_TRUE(got.ok()) << got.error();
                EXPECT_EQ(*got, runtime_dir);
                break;
            case Want::Fallback:
                ASSERT_TRUE(got.ok()) << got.error();
                EXPECT_EQ(*got, fallback);
                break;
            case Want::Failure:
                ASSERT_FALSE(got.ok()) << *got;
                // The error must name the fallback path followed by a space. For "bad runtime and
                // planted fallback" this proves the reported fault is the fallback's, not the
                // runtime folder's.
                EXPECT_NE(got.error().find(fallback.string() + " "), std::string::npos) << got.error();
                EXPECT_NE(got.error().find(c.failure), std::string::npos) << got.error();
                break;
        }
        auto after = look(fallback);
        // A planted fallback is compared field by field with its earlier snapshot.
        if (before) {
            // Whatever was there stays as it was: never repaired, never taken over.
            ASSERT_TRUE(after.has_value());
            EXPECT_EQ(after->mode, before->mode);
            EXPECT_EQ(after->owner, before->owner);
            EXPECT_EQ(after->symlink, before->symlink);
        } else if (c.want == Want::Fallback) {
            ASSERT_TRUE(after.has_value());
            EXPECT_EQ(after->mode, 0700u);
            EXPECT_EQ(after->owner, uid);
            EXPECT_FALSE(after->symlink);
        } else {
            // This branch is reached only by Want::Runtime cases with nothing planted, because
            // every Failure case plants a fallback. Choosing the runtime folder must not make a
            // fallback as a side effect.
            EXPECT_FALSE(after.has_value()) << "made a fallback it did not need";
        }
    }
}

TEST(ChoosePrivateDir, MakesTheFallbackClosedWhateverTheUmask) {
    TempDir tmp;
    // umask 0 would let a mkdir with a loose mode produce an open folder. The umask is restored
    // before the assertions, so a failed ASSERT cannot leave it at 0 for later tests.
    mode_t old = umask(0);
    auto got = choose_private_dir(std::nullopt, tmp.path(), current_user_id());
    umask(old);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(look(*got)->mode, 0700u);
}

TEST(ChoosePrivateDir, FailsWhenTheTempFolderIsMissing) {
    TempDir tmp;
    // The temp folder itself does not exist, so the fallback cannot be made inside it and the call
    // fails with the system's error text.
    auto got = choose_private_dir(std::nullopt, tmp.path() / "gone", current_user_id());
    ASSERT_FALSE(got.ok());
    EXPECT_NE(got.error().find("No such file or directory (os error 2)"), std::string::npos) << got.error();
}

TEST(UserPrivateDir, ReadsTheRuntimeAndTempFoldersFromTheEnvironment) {
    TempDir tmp;
    fs::path runtime = tmp.path() / "runtime";
    plant(runtime, Plant::Dir0700);
    fs::path temp = tmp.path() / "tmp";
    // The temp folder's own 0755 mode does not matter, because only the fallback inside it is
    // checked.
    plant(temp, Plant::Dir0755);
    {
        // Each ScopedEnv puts the variable back when its block ends, so the second block starts
        // from the test's own environment.
        ScopedEnv r("XDG_RUNTIME_DIR", runtime.string());
        ScopedEnv t("TMPDIR", temp.string());
        auto got = user_private_dir();
        ASSERT_TRUE(got.ok()) << got.error();
        EXPECT_EQ(*got, runtime);
    }
    {
        ScopedEnv r("XDG_RUNTIME_DIR", std::nullopt);
        ScopedEnv t("TMPDIR", temp.string());
        auto got = user_private_dir();
        ASSERT_TRUE(got.ok()) << got.error();
        // The expected fallback name uses the effective uid.
        EXPECT_EQ(*got, temp / ("nuvra-" + std::to_string(geteuid())));
    }
}

// A listening socket in a folder anyone may enter, so another uid can connect.
struct OpenListener {
    TempDir tmp;
    fs::path path;
    int fd = -1;
    OpenListener() {
        // The temporary folder is opened so that a child running as another uid can reach the
        // socket inside it.
        chmod(tmp.path().c_str(), 0755);
        path = tmp.path() / "s";
        fd = test::listen_unix_socket(path);
        // ADD_FAILURE is non-fatal here because a constructor cannot return from the test.
        if (fd < 0) ADD_FAILURE() << std::strerror(errno);
        // A process connecting to a Unix socket needs write permission on the socket file, so 0777
        // lets another uid connect.
        chmod(path.c_str(), 0777);
    }
    ~OpenListener() { close(fd); }
};

// Connects from a child that first becomes `uid`, then waits for the parent.
pid_t connect_as(std::uint32_t uid, const fs::path& path) {
    // Only the child runs the branch below, and it always ends in _exit. The parent gets the
    // child's pid, or -1 if fork failed.
    pid_t pid = fork();
    if (pid == 0) {
        // The group is changed first, because once the uid is no longer root the gid can no longer
        // be changed. Exit codes 10 and 11 tell a failed switch apart from a failed connect.
        if (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) _exit(10);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // addr was zeroed, and at most size−1 bytes are copied, so sun_path always stays
        // terminated.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(11);
        char c;
        (void)!read(fd, &c, 1);  // until the parent closes
        // _exit skips the exit handlers and destructors inherited from the test process.
        _exit(0);
    }
    return pid;
}

TEST(SocketPeerUid, NamesTheUidAtTheOtherEnd) {
    struct Case {
        const char* name;
        std::uint32_t uid;
    } cases[] = {{"this user", current_user_id()}, {"another uid", OTHER_UID}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenListener listener;
        pid_t child = connect_as(c.uid, listener.path);
        ASSERT_GT(child, 0);
        // A blocking accept. It returns once the child's connect is queued.
        int conn = accept(listener.fd, nullptr, nullptr);
        ASSERT_GE(conn, 0) << std::strerror(errno);
        EXPECT_EQ(socket_peer_uid(conn), std::optional<std::uint32_t>(c.uid));
        // Closing here ends the child's read. The waitpid below would wait forever if the order
        // were swapped.
        close(conn);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A nonzero status of 10 or 11 means the child failed before connecting.
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the child could not become uid " << c.uid << " or connect";
    }
}

// A pipe, an unconnected Unix socket and -1 each give nullopt rather than a uid.
TEST(SocketPeerUid, NothingForWhatIsNoConnectedSocket) {
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    EXPECT_EQ(socket_peer_uid(pipe_fds[0]), std::nullopt);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    int lone = socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(socket_peer_uid(lone), std::nullopt);
    close(lone);
    EXPECT_EQ(socket_peer_uid(-1), std::nullopt);
}

}  // namespace
}  // namespace nuvra
