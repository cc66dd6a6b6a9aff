#include <gtest/gtest.h>

#include <filesystem>

#include "config/app_context.h"
#include "framework/assets.h"
#include "test_support.h"

namespace nuvra {
const AssetTable& dist_asset_table();

namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& rel) { return test::read_file(fs::path(NUVRA_FIXTURE_PAGE) / fs::u8path(rel)); }

TEST(AssetTable, KeysAreSlashPlusRelativePathInOrder) {
    const auto& t = embedded_asset_table();
    std::vector<std::string> keys;
    for (const auto& e : t.files) keys.emplace_back(e.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"/about/index.html", "/assets/app-AbC123.js",
                                              "/assets/banner-X.png", "/assets/style-Q1.css", "/guide.html",
                                              "/index.html", "/with space.txt", "/中文.txt"}));
}

TEST(AssetTable, EveryEntryUnpacksToTheFileExactly) {
    const auto& t = embedded_asset_table();
    for (const auto& e : t.files) {
        auto bytes = t.get(e.key);
        ASSERT_TRUE(bytes) << e.key;
        std::string want = fixture(std::string(e.key.substr(1)));
        EXPECT_EQ(bytes->size(), e.unpacked_size) << e.key;
        EXPECT_EQ(*bytes, want) << e.key;
        // Stored as Brotli: the packed bytes are not the file.
        EXPECT_NE(std::string(reinterpret_cast<const char*>(e.packed), e.packed_size), want) << e.key;
    }
    EXPECT_EQ(t.get("/assets/app-AbC123.js")->size(), 22u);
    EXPECT_EQ(t.get("/assets/banner-X.png")->size(), 78u);
}

TEST(AssetTable, LookupIsExactKeyOnly) {
    const auto& t = embedded_asset_table();
    for (const char* k : {"index.html", "/INDEX.HTML", "/index.html ", "/assets", "/assets/", "", "/"})
        EXPECT_FALSE(t.get(k)) << k;
}

TEST(AssetTable, ScriptHashesInPolicyForm) {
    const auto& t = embedded_asset_table();
    ASSERT_EQ(t.global_script_hashes.size(), 1u);
    EXPECT_EQ(t.global_script_hashes[0], "'sha256-zU6ePfoDmPUl4SA/ku45uSR++/AvpqGdHdO1p8FQI6U='");
    EXPECT_EQ(t.global_script_hashes[0].size(), 53u);
    EXPECT_TRUE(t.page_script_hashes.empty());
}

TEST(AssetRequest, PathRulesAndFallbacks) {
    struct Case {
        const char* request;
        const char* key;
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"index.html", "/index.html"},
        {"/assets/style-Q1.css", "/assets/style-Q1.css"},
        {"/assets/style-Q1.css/", "/assets/style-Q1.css"},  // one trailing slash dropped
        {"/guide", "/guide.html"},                          // + ".html"
        {"/about", "/about/index.html"},                    // + "/index.html"
        {"/about/", "/about/index.html"},
        {"/settings/device/3", "/index.html"},               // a page route
        {"/nothing.js", "/index.html"},
        {"/with%20space.txt", "/with space.txt"},            // percent-decoded
        {"/%E4%B8%AD%E6%96%87.txt", "/中文.txt"},
        {"/%61bout", "/about/index.html"},
        {"/%zz", "/index.html"},                             // not an escape: kept as is
        {"/%E4%B8.txt", "/index.html"},                      // invalid UTF-8 replaced, no match
        {"//guide", "/index.html"},                          // only one leading slash dropped
    };
    const auto& t = embedded_asset_table();
    for (const auto& c : cases) {
        auto s = serve_asset(t, c.request);
        ASSERT_TRUE(s) << c.request;
        EXPECT_EQ(s->key, c.key) << c.request;
        EXPECT_EQ(s->bytes, *t.get(c.key)) << c.request;
    }
}

TEST(AssetRequest, NotFoundWithoutAShell) {
    AssetTable empty;
    EXPECT_FALSE(serve_asset(empty, "/"));
    EXPECT_FALSE(serve_asset(empty, "/x"));
}

TEST(AssetRequest, MediaTypes) {
    struct Case {
        const char* request;
        const char* type;
    } cases[] = {
        {"/", "text/html"},
        {"/assets/app-AbC123.js", "text/javascript"},
        {"/assets/style-Q1.css", "text/css"},
        {"/assets/banner-X.png", "image/bmp"},  // the content decides, not the name
        {"/with%20space.txt", "text/plain"},
    };
    for (const auto& c : cases) EXPECT_EQ(serve_asset(embedded_asset_table(), c.request)->media_type, c.type) << c.request;
    EXPECT_EQ(media_type_for("/a.png", "\x89PNG\r\n\x1a\nxxxx"), "image/png");
    EXPECT_EQ(media_type_for("/logo.svg", "<svg"), "image/svg+xml");
    EXPECT_EQ(media_type_for("/x.bin", "zz"), "application/octet-stream");
}

TEST(PercentDecode, Cases) {
    EXPECT_EQ(percent_decode("a%20b%2Fc"), "a b/c");
    EXPECT_EQ(percent_decode("%"), "%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    EXPECT_EQ(percent_decode("%4g"), "%4g");
    EXPECT_EQ(percent_decode("100%25"), "100%");
}

TEST(BrotliUnpack, RejectsBrokenStreams) {
    const auto& e = *embedded_asset_table().find("/index.html");
    EXPECT_FALSE(brotli_unpack(e.packed, e.packed_size - 1));
    std::string extra(reinterpret_cast<const char*>(e.packed), e.packed_size);
    extra += "x";
    EXPECT_FALSE(brotli_unpack(reinterpret_cast<const unsigned char*>(extra.data()), extra.size()));
}

#ifdef NUVRA_DIST_PAGE
TEST(PageBuild, EveryFileIsPackedAndUnpacksExactly) {
    const auto& t = dist_asset_table();
    std::size_t files = 0;
    for (auto& f : fs::recursive_directory_iterator(NUVRA_DIST_PAGE)) {
        if (!f.is_regular_file()) continue;
        ++files;
        std::string key = "/" + fs::relative(f.path(), NUVRA_DIST_PAGE).generic_string();
        auto bytes = t.get(key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(bytes->size(), fs::file_size(f.path())) << key;
        EXPECT_EQ(*bytes, test::read_file(f.path())) << key;
    }
    EXPECT_EQ(t.files.size(), files);
    EXPECT_EQ(serve_asset(t, "/")->key, "/index.html");
    std::size_t scripts = 0;
    for (const auto& e : t.files)
        if (e.key.size() > 3 && e.key.substr(e.key.size() - 3) == ".js") ++scripts;
    EXPECT_EQ(t.global_script_hashes.size(), scripts);
    if (t.find("/assets/nuvra_wechat-C5WEVPo_.png")) {
        EXPECT_EQ(serve_asset(t, "/assets/nuvra_wechat-C5WEVPo_.png")->media_type, "image/bmp");
    }
}
#endif

}  // namespace
}  // namespace nuvra
