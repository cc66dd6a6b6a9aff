/*
 * Tests the embedded page asset table and the serving built on it: key order and exact lookup,
 * Brotli-packed entries that unpack to the fixture files, normalising of request paths with a
 * fallback to the page shell, media types taken from the content, percent decoding, and the
 * streaming BrotliReader with its peek and its failures. Expected bytes are read from the fixture
 * folder named by NUVRA_FIXTURE_PAGE, which the embedded table must mirror. A further test, built
 * only when NUVRA_DIST_PAGE is defined, compares a second table with a built page folder file by
 * file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "config/app_context.h"
#include "framework/assets.h"
#include "test_support.h"

namespace nuvra {
// Declared in namespace nuvra so that the page-build test below can reach the table made from the
// built page folder.
const AssetTable& dist_asset_table();

namespace {

namespace fs = std::filesystem;

// Callers strip the key's leading '/' before the join; u8path reads the name as UTF-8, so the
// non-ASCII key finds the right file.
std::string fixture(const std::string& rel) { return test::read_file(fs::path(NUVRA_FIXTURE_PAGE) / fs::u8path(rel)); }

// Everything a reader gives, `chunk` bytes at a time; nullopt if it fails.
std::optional<std::string> read_all(BrotliReader& r, std::size_t chunk = 4096) {
    std::string out;
    std::vector<char> buf(chunk);
    for (;;) {
        // A negative count means the stream failed and zero means the end; the check below makes
        // sure no read reports more than the buffer size it was given.
        std::ptrdiff_t n = r.read(buf.data(), chunk);
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        EXPECT_LE(static_cast<std::size_t>(n), chunk);
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
}

TEST(AssetTable, KeysAreSlashPlusRelativePathInOrder) {
    const auto& t = embedded_asset_table();
    std::vector<std::string> keys;
    for (const auto& e : t.files) keys.emplace_back(e.key);
    // The expected list is in ascending byte order, so the multi-byte name comes last, after
    // "/with space.txt".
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
    // Fixed sizes for two assets, checked apart from the fixture comparison above.
    EXPECT_EQ(t.get("/assets/app-AbC123.js")->size(), 22u);
    EXPECT_EQ(t.get("/assets/banner-X.png")->size(), 78u);
}

TEST(AssetTable, LookupIsExactKeyOnly) {
    const auto& t = embedded_asset_table();
    // The table itself does no normalising: the leading slash, letter case, trailing space and
    // bare folder names must all match a key exactly, while the path rules belong to serve_asset.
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
    // Every request ends on some key, because the shell /index.html is the last fallback;
    // "/%61bout", for example, decodes to "/about" and then gains "/index.html".
    const auto& t = embedded_asset_table();
    for (const auto& c : cases) {
        auto s = serve_asset(t, c.request);
        ASSERT_TRUE(s) << c.request;
        EXPECT_EQ(s->key, c.key) << c.request;
        // The served entry and the streamed body must agree with a plain lookup of the same key in
        // size and in content.
        EXPECT_EQ(s->entry->unpacked_size, t.get(c.key)->size()) << c.request;
        EXPECT_EQ(read_all(*s->body), *t.get(c.key)) << c.request;
    }
}

TEST(AssetRequest, NotFoundWithoutAShell) {
    // A default-built table has no files and so no /index.html to fall back on, so both requests
    // answer nothing.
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
    // The banner fixture has a .png name but begins with "BM", as the peek test shows, so the type
    // comes from the bytes. Content that starts with the PNG signature gives image/png.
    for (const auto& c : cases) EXPECT_EQ(serve_asset(embedded_asset_table(), c.request)->media_type, c.type) << c.request;
    EXPECT_EQ(media_type_for("/a.png", "\x89PNG\r\n\x1a\nxxxx"), "image/png");
    EXPECT_EQ(media_type_for("/logo.svg", "<svg"), "image/svg+xml");
    // With no known signature and an unknown extension, the answer is the generic binary type.
    EXPECT_EQ(media_type_for("/x.bin", "zz"), "application/octet-stream");
}

TEST(PercentDecode, Cases) {
    EXPECT_EQ(percent_decode("a%20b%2Fc"), "a b/c");
    // Only a '%' followed by two hex digits is decoded, as "%25" becoming "%" shows; a cut-off or
    // non-hex escape is copied through unchanged rather than refused.
    EXPECT_EQ(percent_decode("%"), "%");
    EXPECT_EQ(percent_decode("%4"), "%4");
    EXPECT_EQ(percent_decode("%4g"), "%4g");
    EXPECT_EQ(percent_decode("100%25"), "100%");
}

TEST(BrotliReader, GivesTheFileInPiecesOfAnySize) {
    const auto& t = embedded_asset_table();
    for (const auto& e : t.files) {
        std::string want = fixture(std::string(e.key.substr(1)));
        // Chunk sizes from one byte up to a megabyte split the output at every kind of boundary
        // and also ask for far more than any file holds.
        for (std::size_t chunk : {1u, 7u, 16u, 4096u, 1u << 20}) {
            // A new reader is made for each chunk size, because reading uses up a reader.
            BrotliReader r(e.packed, e.packed_size);
            EXPECT_EQ(read_all(r, chunk), want) << e.key << " in pieces of " << chunk;
            EXPECT_EQ(r.read(nullptr, 0), 0);  // the end stays the end
        }
    }
}

TEST(BrotliReader, PeekedBytesAreReadAgain) {
    const auto& e = *embedded_asset_table().find("/assets/banner-X.png");
    std::string want = fixture("assets/banner-X.png");
    BrotliReader r(e.packed, e.packed_size);
    // peek does not consume: the bytes it shows are handed out again by the next read.
    EXPECT_EQ(r.peek(2), std::string_view("BM"));
    EXPECT_EQ(r.peek(16), std::string_view(want).substr(0, 16));  // a longer peek extends the first
    char first[5];
    ASSERT_EQ(r.read(first, sizeof first), 5);
    EXPECT_EQ(std::string(first, 5), want.substr(0, 5));
    // After the 16-byte peek, a 5-byte read takes the first five bytes, and a peek of 1000 then
    // shows only what remains from offset 5, fewer bytes than were asked for.
    EXPECT_EQ(r.peek(1000), std::string_view(want).substr(5));  // fewer at the end
    EXPECT_EQ(read_all(r, 3), want.substr(5));
}

TEST(BrotliReader, BrokenStreamsFailAndStayFailed) {
    const auto& e = *embedded_asset_table().find("/index.html");
    // The packed bytes are copied into a string so that shortened and lengthened variants can be
    // built from them.
    std::string packed(reinterpret_cast<const char*>(e.packed), e.packed_size);
    auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    struct Case {
        const char* what;
        std::string stream;
    } cases[] = {
        {"cut short", packed.substr(0, packed.size() - 1)},
        {"more bytes after the end", packed + "x"},
        {"not a stream", std::string("\xff\xff\xff\xff", 4)},
        {"empty", ""},
    };
    // Each broken stream must fail on the full read and then keep failing: a further read gives -1
    // and peek gives nothing.
    for (const auto& c : cases) {
        BrotliReader r(bytes(c.stream), c.stream.size());
        EXPECT_FALSE(read_all(r)) << c.what;
        char one;
        EXPECT_EQ(r.read(&one, 1), -1) << c.what;
        EXPECT_FALSE(r.peek(1)) << c.what;
    }
    std::string junk("\xff\xff\xff\xff", 4);
    // Peek on a fresh reader over junk fails too, before any read has been made.
    EXPECT_FALSE(BrotliReader(bytes(junk), junk.size()).peek(16));
}

TEST(BrotliUnpack, RejectsBrokenStreams) {
    const auto& e = *embedded_asset_table().find("/index.html");
    // brotli_unpack rejects the same two boundary cases as the reader: one byte short and one byte
    // extra.
    EXPECT_FALSE(brotli_unpack(e.packed, e.packed_size - 1));
    std::string extra(reinterpret_cast<const char*>(e.packed), e.packed_size);
    extra += "x";
    EXPECT_FALSE(brotli_unpack(reinterpret_cast<const unsigned char*>(extra.data()), extra.size()));
}

#ifdef NUVRA_DIST_PAGE
TEST(PageBuild, EveryFileIsPackedAndUnpacksExactly) {
    const auto& t = dist_asset_table();
    std::size_t files = 0;
    // Only regular files are counted and compared, and each key is built as the table's keys are:
    // '/' plus the generic relative path.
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
    // Runs only when this large image is part of the build; its body is streamed in 65000-byte
    // pieces and compared with a whole unpack.
    if (const AssetEntry* banner = t.find("/assets/nuvra_wechat-C5WEVPo_.png")) {
        auto served = serve_asset(t, "/assets/nuvra_wechat-C5WEVPo_.png");
        EXPECT_EQ(served->media_type, "image/bmp");
        EXPECT_EQ(served->entry, banner);
        // Several MB, unpacked in pieces the way the page scheme reads them.
        EXPECT_EQ(read_all(*served->body, 65000), t.get(banner->key));
    }
}
#endif

}  // namespace
}  // namespace nuvra
