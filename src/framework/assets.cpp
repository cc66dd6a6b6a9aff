/*
 * Serves embedded page files. AssetTable holds brotli-packed entries sorted by key, and
 * BrotliReader decodes one entry in pieces with a lookahead buffer. serve_asset turns a request
 * path into a key, opens a reader, peeks at the first bytes and names the media type from those
 * bytes or from the key; get and brotli_unpack decode a whole entry at once instead.
 */
#include "framework/assets.h"

#include <algorithm>

#include <brotli/decode.h>

#include "core/utf8.h"

namespace nuvra {

const AssetEntry* AssetTable::find(std::string_view key) const {
    // lower_bound relies on files being sorted ascending by key; an absent key yields nullptr.
    auto it = std::lower_bound(files.begin(), files.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    if (it == files.end() || it->key != key) return nullptr;
    return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    const AssetEntry* e = find(key);
    if (!e) return std::nullopt;
    return brotli_unpack(e->packed, e->packed_size, e->unpacked_size);
}

BrotliReader::BrotliReader(const unsigned char* data, std::size_t size)
    : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)), next_in_(data), avail_in_(size) {
    // When the decoder cannot be created, the reader is marked failed, so every unpack returns -1.
    failed_ = state_ == nullptr;
}

BrotliReader::~BrotliReader() {
    if (state_) BrotliDecoderDestroyInstance(state_);
}

std::ptrdiff_t BrotliReader::unpack(char* out, std::size_t max) {
    if (failed_) return -1;
    std::size_t written = 0;
    // All input is supplied at construction, so any result other than success or
    // NEEDS_MORE_OUTPUT, including running out of input, is a failure. NEEDS_MORE_OUTPUT only
    // means the caller's buffer is full. Once the stream has ended, further calls return 0.
    while (!ended_ && written < max) {
        std::size_t avail_out = max - written;
        auto* next_out = reinterpret_cast<std::uint8_t*>(out + written);
        BrotliDecoderResult r = BrotliDecoderDecompressStream(state_, &avail_in_, &next_in_, &avail_out, &next_out, nullptr);
        written = max - avail_out;
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            ended_ = true;
        } else if (r != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            // failed_ stays set, so later calls keep returning -1 rather than resuming a broken
            // decoder.
            failed_ = true;  // an error, or input ended before the stream did
            return -1;
        }
    }
    if (ended_ && avail_in_ != 0) {
        failed_ = true;  // bytes after the end of the stream
        return -1;
    }
    return static_cast<std::ptrdiff_t>(written);
}

std::ptrdiff_t BrotliReader::read(char* out, std::size_t max) {
    // Bytes buffered by peek are handed out first, so peeking never loses data from a later read.
    std::size_t from_peek = std::min(max, peeked_.size());
    std::copy_n(peeked_.data(), from_peek, out);
    peeked_.erase(0, from_peek);
    if (from_peek == max) return static_cast<std::ptrdiff_t>(from_peek);
    std::ptrdiff_t n = unpack(out + from_peek, max - from_peek);
    return n < 0 ? -1 : static_cast<std::ptrdiff_t>(from_peek) + n;
}

std::optional<std::string_view> BrotliReader::peek(std::size_t n) {
    if (peeked_.size() < n) {
        std::size_t had = peeked_.size();
        // The buffer grows to n, the new tail is decoded and the buffer shrinks to what arrived,
        // so peeking 16 bytes of a 10-byte stream returns 10 bytes.
        peeked_.resize(n);
        std::ptrdiff_t got = unpack(peeked_.data() + had, n - had);
        if (got < 0) return std::nullopt;
        peeked_.resize(had + static_cast<std::size_t>(got));
    }
    return std::string_view(peeked_).substr(0, n);
}

std::optional<std::string> brotli_unpack(const unsigned char* data, std::size_t size, std::size_t size_hint) {
    BrotliReader reader(data, size);
    std::string out;
    out.reserve(size_hint);
    char buf[65536];
    // A read of 0 marks the end of the stream; size_hint only presizes the string and has no
    // effect on the result.
    for (;;) {
        std::ptrdiff_t n = reader.read(buf, sizeof buf);
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}
bool starts_with(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two following hex digits: "%2F" becomes '/', while "%zz" or a '%' among the
        // last two characters is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string media_type_for(std::string_view key, std::string_view bytes) {
    struct Magic {
        std::string_view head;
        const char* type;
    };
    static constexpr Magic MAGIC[] = {
        {"\x89PNG\r\n\x1a\n", "image/png"}, {"\xFF\xD8\xFF", "image/jpeg"}, {"GIF8", "image/gif"},
        {"BM", "image/bmp"},                {std::string_view("\0\0\1\0", 4), "image/x-icon"},
        {"wOFF", "font/woff"},              {"wOF2", "font/woff2"},
    };
    // Content marks are tried before the extension, so the bytes decide whenever they carry a
    // known mark.
    for (const auto& m : MAGIC)
        if (starts_with(bytes, m.head)) return m.type;
    // WebP needs at least 12 bytes, since its second mark sits at offset 8.
    if (bytes.size() >= 12 && starts_with(bytes, "RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";

    struct Ext {
        std::string_view ext;
        const char* type;
    };
    static constexpr Ext EXT[] = {
        {".html", "text/html"},      {".htm", "text/html"},         {".js", "text/javascript"},
        {".mjs", "text/javascript"}, {".css", "text/css"},          {".svg", "image/svg+xml"},
        {".json", "application/json"}, {".png", "image/png"},       {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},     {".gif", "image/gif"},         {".ico", "image/x-icon"},
        {".bmp", "image/bmp"},       {".webp", "image/webp"},       {".woff", "font/woff"},
        {".woff2", "font/woff2"},    {".txt", "text/plain"},        {".wasm", "application/wasm"},
    };
    // The extension is taken from the matched key; anything unrecognised is served as
    // application/octet-stream.
    for (const auto& e : EXT)
        if (ends_with(key, e.ext)) return e.type;
    return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
    std::string_view raw = request_path;
    if (ends_with(raw, "/")) raw.remove_suffix(1);
    // Decoded bytes need not be valid UTF-8, so they are repaired before being used in a key.
    std::string path = utf8_lossy(percent_decode(raw));
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    // Candidates are tried in order: "/about/" becomes path "about" and tries "/about",
    // "/about.html", "/about/index.html" and finally "/index.html", so any path that finds no file
    // is served the root page.
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        const AssetEntry* entry = table.find(key);
        if (!entry) continue;
        auto body = std::make_unique<BrotliReader>(entry->packed, entry->packed_size);
        auto head = body->peek(16);  // enough for every leading mark media_type_for knows
        // A broken packed stream ends the lookup with nothing instead of falling through to later
        // candidates.
        if (!head) return std::nullopt;  // a broken stream: the build is broken
        std::string type = media_type_for(key, *head);
        return ServedAsset{key, std::move(type), entry, std::move(body)};
    }
    return std::nullopt;
}

}  // namespace nuvra
