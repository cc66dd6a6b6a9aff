// Where Qt 6.4 takes its platform plugins from, and which files there are a
// platform's plugin: real plugins copied into temporary folders under names
// that say otherwise, read before any application object exists and never
// loaded.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QtGlobal>

#include <dlfcn.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "framework/qt/display.h"
#include "test_support.h"

namespace nuvra {
namespace {

using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

// A named nullopt so that table rows read "unset" for an optional environment value; it converts
// to any std::optional field.
const std::nullopt_t unset = std::nullopt;

// The arguments start with "nuvra" as the program name, so extra_args are read as options after
// it. The other fields given in the braces stay unset, and only the two plugin path fields are
// then filled in.
DisplayEnvironment plugin_env(std::vector<std::string> extra_args, std::optional<std::string> qt_plugin_path,
                              std::optional<std::string> platform_plugin_path) {
    std::vector<std::string> args{"nuvra"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    DisplayEnvironment e{args, unset, unset, unset, unset};
    e.qt_plugin_path = qt_plugin_path;
    e.qt_qpa_platform_plugin_path = platform_plugin_path;
    return e;
}

struct FolderCase {
    const char* name;
    DisplayEnvironment env;
    std::vector<std::string> expected;
};

// Each row's expected list is what platform_plugin_folders returns when Qt's plugin folder is
// "/qt" and the executable's folder is "/exe". Traced: QT_PLUGIN_PATH "/a::b/c:" splits on ':'
// into "/a", "", "b/c" and "". The empty entries are dropped, "platforms" is appended to the rest
// (relative "b/c" is kept as it is), then Qt's and the executable's folders follow.
const std::vector<FolderCase> FOLDERS = {
    {"Qt's own and the executable's", plugin_env({}, unset, unset), {"/qt/platforms", "/exe/platforms"}},
    {"QT_PLUGIN_PATH entries first, empty ones skipped", plugin_env({}, "/a::b/c:", unset),
     {"/a/platforms", "b/c/platforms", "/qt/platforms", "/exe/platforms"}},
    {"the platform plugin path itself, before all", plugin_env({}, "/a", "/p"),
     {"/p", "/a/platforms", "/qt/platforms", "/exe/platforms"}},
    {"an empty platform plugin path is none", plugin_env({}, "", ""), {"/qt/platforms", "/exe/platforms"}},
    {"-platformpluginpath over QT_QPA_PLATFORM_PLUGIN_PATH", plugin_env({"-platformpluginpath", "/q"}, unset, "/p"),
     {"/q", "/qt/platforms", "/exe/platforms"}},
    {"the last of -platformpluginpath and --platformpluginpath",
     plugin_env({"--platformpluginpath", "/q", "-platformpluginpath", "/r"}, unset, unset), {"/r", "/qt/platforms", "/exe/platforms"}},
    {"an empty -platformpluginpath sets the variable's aside", plugin_env({"-platformpluginpath", ""}, unset, "/p"),
     {"/qt/platforms", "/exe/platforms"}},
};

// Lets googletest name a failing case by its text instead of dumping the struct's bytes.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class PluginFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(PluginFolders, AreThoseQtLooksIn) {
    EXPECT_EQ(platform_plugin_folders(GetParam().env, "/qt", "/exe"), GetParam().expected);
}

// googletest allows only letters, digits and '_' in parameter names, so every other byte becomes
// '_'. For example, "Qt's own and the executable's" becomes "Qt_s_own_and_the_executable_s". Two
// rows whose names map to the same result would clash.
std::string test_name(std::string n) {
    for (auto& ch : n) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return n;
}

INSTANTIATE_TEST_SUITE_P(Table, PluginFolders, ::testing::ValuesIn(FOLDERS),
                         [](const auto& info) { return test_name(info.param.name); });

// The file of the shared library that holds `symbol`.
fs::path library_of(const void* symbol) {
    // dladdr returns 0 for an address in no loaded object, and dli_fname may be null. Both cases
    // throw rather than copy a bogus path.
    Dl_info info{};
    if (dladdr(symbol, &info) == 0 || !info.dli_fname) throw std::runtime_error("dladdr");
    // canonical gives an absolute path with links resolved.
    return fs::canonical(info.dli_fname);
}

fs::path qt_platform_plugin(const std::string& file) {
    // The "platforms" subfolder of the plugin folder that the running Qt library was configured
    // with.
    return fs::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) / "platforms" / file;
}

bool mapped(const fs::path& file) {
    // Every file the process has mapped, a loaded shared library among them, appears in this Linux
    // file with its path. A substring match suffices because each case uses a fresh TempDir.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(file.string()) != std::string::npos) return true;
    return false;
}

// Qt's messages while the object lives.
class QtMessages {
public:
    // Clears what an earlier instance collected. The handler lambda captures nothing, so it
    // converts to the plain function pointer Qt wants; that is why the lines and their mutex live
    // in function statics shared by all instances.
    QtMessages() {
        lines().clear();
        old_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
            std::lock_guard lock(mutex());
            lines().push_back(m.toStdString());
        });
    }
    // Puts back whichever handler was installed before, so instances must end in reverse order of
    // creation.
    ~QtMessages() { qInstallMessageHandler(old_); }
    static std::vector<std::string> seen() {
        std::lock_guard lock(mutex());
        return lines();
    }

private:
    static std::vector<std::string>& lines() {
        static std::vector<std::string> l;
        return l;
    }
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    QtMessageHandler old_;
};

// The Wayland stand-in as built for another Qt version: "newer_minor",
// "older_minor", "next_major" or "previous_major" of the Qt it was built with.
fs::path standin_for(const std::string& version) {
    return fs::path(STANDIN_FOLDERS) / ("wayland_standin_" + version) / "platforms" / fs::path(WAYLAND_STANDIN).filename();
}

struct FileCase {
    const char* name;
    std::function<fs::path()> source;  // empty: a text file
    const char* as;
    bool is_wayland;
};

// Each source is copied into an empty folder under the name `as`, and is_wayland is the expected
// answer for key "wayland". The misleading names show the finder goes by the file's metadata, not
// its name.
const std::vector<FileCase> FILES = {
    {"the stand-in under the name of Qt's Wayland plugin", [] { return fs::path(WAYLAND_STANDIN); }, "libqwayland-generic.so", true},
    {"the stand-in under the name of Qt's X plugin", [] { return fs::path(WAYLAND_STANDIN); }, "libqxcb.so", true},
    {"the stand-in with no library suffix", [] { return fs::path(WAYLAND_STANDIN); }, "standin", true},
    {"Qt's X plugin under the name of its Wayland plugin", [] { return qt_platform_plugin("libqxcb.so"); }, "libqwayland-generic.so",
     false},
    {"a plugin of another kind whose key is wayland", [] { return fs::path(OTHER_KIND_STANDIN); }, "libqwayland-egl.so", false},
    {"a Qt library that is no plugin", [] { return library_of(reinterpret_cast<const void*>(&qVersion)); }, "libqwayland-generic.so",
     false},
    {"a text file that names the platform", nullptr, "libqwayland-generic.so", false},
    // Qt's rule for the Qt a plugin was built with: the same major version,
    // a minor version no newer.
    {"the stand-in built for an older minor version", [] { return standin_for("older_minor"); }, "libqwayland-generic.so", true},
    {"the stand-in built for a newer minor version", [] { return standin_for("newer_minor"); }, "libqwayland-generic.so", false},
    {"the stand-in built for the next major version", [] { return standin_for("next_major"); }, "libqwayland-generic.so", false},
    {"the stand-in built for the previous major version", [] { return standin_for("previous_major"); }, "libqwayland-generic.so",
     false},
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class PluginFiles : public ::testing::TestWithParam<FileCase> {};

TEST_P(PluginFiles, CountByTheirMetadataReadWithoutLoadingThem) {
    const FileCase& c = GetParam();
    // The finder must work before any application object exists; an application left alive by an
    // earlier test in this process would stop every case here.
    ASSERT_EQ(QCoreApplication::instance(), nullptr) << "read before any application object";
    TempDir dir;
    const fs::path file = dir.path() / c.as;
    // The text file holds plugin-like metadata as plain text, which must not count as a plugin.
    if (c.source)
        fs::copy_file(c.source(), file);
    else
        test::write_file(file, R"({ "IID": "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3", "Keys": ["wayland"] })");
    // Collects from here on, so any warning the finder makes fails the check at the end.
    QtMessages messages;
    EXPECT_EQ(platform_plugin_in({dir.path().string()}, "wayland"), c.is_wayland);
    EXPECT_EQ(platform_plugin_in({dir.path().string()}, "WAYLAND"), c.is_wayland) << "Qt matches keys in any case";
    // A folder that does not exist gives false, with no message.
    EXPECT_FALSE(platform_plugin_in({(dir.path() / "none").string()}, "wayland"));
    EXPECT_FALSE(mapped(file)) << "the file was loaded";
    EXPECT_EQ(QtMessages::seen(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, PluginFiles, ::testing::ValuesIn(FILES), [](const auto& info) { return test_name(info.param.name); });

// What Qt makes of the same files when asked to load them: it refuses
// those the finder does not count, saying why.
TEST(PluginFiles, OfAnotherQtVersionAreRefusedByQtAsByTheFinder) {
    // For a build against Qt 6.4 this is "6.4".
    const std::string running = std::to_string(QT_VERSION_MAJOR) + "." + std::to_string(QT_VERSION_MINOR);
    // A nullopt means Qt accepts the file; otherwise the value is the version Qt's refusal names.
    // For 6.4 these are "6.5.0", "7.0.0" and "5.15.0".
    const std::vector<std::pair<std::string, std::optional<std::string>>> versions = {
        {"older_minor", std::nullopt},
        {"newer_minor", std::to_string(QT_VERSION_MAJOR) + "." + std::to_string(QT_VERSION_MINOR + 1) + ".0"},
        {"next_major", std::to_string(QT_VERSION_MAJOR + 1) + ".0.0"},
        {"previous_major", std::to_string(QT_VERSION_MAJOR - 1) + ".15.0"},
    };
    // rfind at position 0 tests "starts with". The library actually running must match the
    // compile-time numbers used above, or the expected versions would be wrong.
    ASSERT_EQ(std::string(qVersion()).rfind(running + ".", 0), 0u) << "built and run with the same Qt";
    for (const auto& [version, refused_as] : versions) {
        SCOPED_TRACE(version);
        TempDir dir;
        fs::copy_file(standin_for(version), dir.path() / "standin.so");
        // The finder's verdict must equal the loader's at the check below.
        EXPECT_EQ(platform_plugin_in({dir.path().string()}, "wayland"), !refused_as);
        QtMessages messages;  // Qt's own, not this process's stderr
        QPluginLoader loader(QString::fromStdString((dir.path() / "standin.so").string()));
        const bool loads = loader.load();
        // Unloads at once so that no accepted plugin stays mapped into later iterations.
        if (loads) loader.unload();
        EXPECT_EQ(loads, !refused_as) << loader.errorString().toStdString();
        std::vector<std::string> said;
        // Only the incompatibility messages are kept; each refused file must cause exactly one.
        for (const auto& m : QtMessages::seen())
            if (m.find("Plugin uses incompatible Qt library") != std::string::npos) said.push_back(m);
        if (refused_as) {
            ASSERT_EQ(said.size(), 1u);
            EXPECT_NE(said[0].find("Plugin uses incompatible Qt library (" + *refused_as + ")"), std::string::npos) << said[0];
        } else {
            EXPECT_EQ(said, std::vector<std::string>{});
        }
    }
}

// One of this Qt beside them is the one that counts, in the same folder or
// a later one.
TEST(PluginFiles, OfAnotherQtVersionHideNoneOfThisQtBesideThem) {
    TempDir others, same, later;
    fs::copy_file(standin_for("newer_minor"), others.path() / "libqwayland-generic.so");
    fs::copy_file(standin_for("next_major"), others.path() / "libqwayland-egl.so");
    // Both files are built for other Qt versions, so neither counts, even under the names of Qt's
    // own plugins.
    EXPECT_FALSE(platform_plugin_in({others.path().string()}, "wayland"));
    fs::copy_file(others.path() / "libqwayland-generic.so", same.path() / "a.so");
    fs::copy_file(WAYLAND_STANDIN, same.path() / "b.so");
    fs::copy_file(others.path() / "libqwayland-egl.so", same.path() / "c.so");
    // b.so is built for this Qt; a.so and c.so in the same folder do not hide it, whichever order
    // the folder lists them in.
    EXPECT_TRUE(platform_plugin_in({same.path().string()}, "wayland"));
    fs::copy_file(WAYLAND_STANDIN, later.path() / "standin.so");
    // A folder holding only refused files does not end the search before the later folder.
    EXPECT_TRUE(platform_plugin_in({others.path().string(), later.path().string()}, "wayland"));
}

TEST(PluginFiles, QtsOwnPluginIsFoundByItsOwnKeyInAnyFolderGiven) {
    TempDir empty, dir;
    // Qt's X plugin under a Wayland file name answers to its own key "xcb"; the empty first folder
    // does not end the search.
    fs::copy_file(qt_platform_plugin("libqxcb.so"), dir.path() / "libqwayland-generic.so");
    EXPECT_TRUE(platform_plugin_in({empty.path().string(), dir.path().string()}, "xcb"));
    EXPECT_FALSE(platform_plugin_in({empty.path().string()}, "xcb"));
}

// The same for this process, from its environment and arguments.
TEST(PluginFound, FromTheEnvironmentTheArgumentsAndQtsOwnFolder) {
    // root holds the plugin under platforms/, as QT_PLUGIN_PATH entries get "platforms" appended.
    // direct holds it at the top, as the platform plugin path is used as given.
    TempDir root, direct;
    fs::create_directories(root.path() / "platforms");
    fs::copy_file(WAYLAND_STANDIN, root.path() / "platforms" / "standin.so");
    fs::copy_file(WAYLAND_STANDIN, direct.path() / "standin.so");
    // Unsets both variables so the machine's own values do not leak in; ScopedEnv restores them
    // when the test ends.
    ScopedEnv p("QT_PLUGIN_PATH", unset);
    ScopedEnv q("QT_QPA_PLATFORM_PLUGIN_PATH", unset);
    const auto found = [](std::vector<std::string> args, const std::string& name) {
        args.insert(args.begin(), "nuvra");
        // The remaining environment comes from this process through DisplayEnvironment::current.
        return platform_plugin_found(DisplayEnvironment::current(args), name);
    };
    // Relies on Qt's own folder having its X plugin, as the tests above that copy it do.
    EXPECT_TRUE(found({}, "xcb"));
    EXPECT_FALSE(found({}, "nosuchplatform"));
    EXPECT_TRUE(found({"-platformpluginpath", direct.path().string()}, "wayland"));
    {
        // The "/nonexistent" entry is passed over without failing the search.
        ScopedEnv in_root("QT_PLUGIN_PATH", "/nonexistent:" + root.path().string());
        EXPECT_TRUE(found({}, "wayland"));
    }
    {
        ScopedEnv in_direct("QT_QPA_PLATFORM_PLUGIN_PATH", direct.path().string());
        EXPECT_TRUE(found({}, "wayland"));
        // Qt takes the files of the platform plugin path itself only.
        ScopedEnv in_root("QT_QPA_PLATFORM_PLUGIN_PATH", root.path().string());
        // root has only a "platforms" subfolder at its top, so naming it as the platform plugin
        // path must give the same result as an empty -platformpluginpath, which sets the variable
        // aside.
        EXPECT_EQ(found({}, "wayland"), found({"-platformpluginpath", ""}, "wayland"));
    }
}

}  // namespace
}  // namespace nuvra
