#include "framework/assets.h"

#include <algorithm>

#include <brotli/decode.h>

#include "core/utf8.h"

namespace nuvra {

const AssetEntry* AssetTable::find(std::string_view key) const {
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

std::optional<std::string> brotli_unpack(const unsigned char* data, std::size_t size, std::size_t size_hint) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    out.reserve(size_hint);
    std::size_t avail_in = size;
    const std::uint8_t* next_in = data;
    BrotliDecoderResult r;
    do {
        std::uint8_t buf[65536];
        std::size_t avail_out = sizeof buf;
        std::uint8_t* next_out = buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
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
    for (const auto& m : MAGIC)
        if (starts_with(bytes, m.head)) return m.type;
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
    for (const auto& e : EXT)
        if (ends_with(key, e.ext)) return e.type;
    return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
    std::string_view raw = request_path;
    if (ends_with(raw, "/")) raw.remove_suffix(1);
    std::string path = utf8_lossy(percent_decode(raw));
    if (path.empty())
        path = "index.html";
    else if (path.front() == '/')
        path.erase(0, 1);

    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const auto& key : candidates) {
        if (!table.find(key)) continue;
        auto bytes = table.get(key);
        if (!bytes) return std::nullopt;  // a broken stream: the build is broken
        std::string type = media_type_for(key, *bytes);
        return ServedAsset{key, std::move(*bytes), std::move(type)};
    }
    return std::nullopt;
}

}  // namespace nuvra
