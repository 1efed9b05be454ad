// The asset table: content types, lookups, and the compressed files coming
// back byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <zstd.h>

#include "assets.h"

namespace {

using namespace ludra::host;
namespace fs = std::filesystem;

struct Stored {
    std::string path;
    std::string type;
    std::string packed;
    std::size_t original_size;
};

Stored store(std::string path, const std::string& raw) {
    std::string packed(ZSTD_compressBound(raw.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), raw.data(), raw.size(), 3));
    const std::string type(content_type_for(path));
    return {std::move(path), type, std::move(packed), raw.size()};
}

std::vector<EmbeddedAsset> table_of(const std::vector<Stored>& files) {
    std::vector<EmbeddedAsset> table;
    for (const auto& f : files)
        table.push_back({f.path.c_str(), f.type.c_str(), reinterpret_cast<const unsigned char*>(f.packed.data()),
                         f.packed.size(), f.original_size});
    return table;
}

std::string binary_sample() {
    std::string bytes;
    for (int i = 0; i < 70000; ++i) bytes.push_back(static_cast<char>((i * 7919) % 256));
    bytes[10] = '\0';
    return bytes;
}

TEST(Assets, ContentTypeByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/splash.html", "text/html; charset=utf-8"},
        {"/assets/index-CqXQ740c.js", "text/javascript; charset=utf-8"},
        {"/ludra-processor.js", "text/javascript; charset=utf-8"},
        {"/assets/index-CqXQ740c.css", "text/css; charset=utf-8"},
        {"/ludra-dsp.wasm", "application/wasm"},
        {"/icon.svg", "image/svg+xml"},
        {"/ludra.png", "image/png"},
        {"/splash.webp", "image/webp"},
        {"/assets/noto-naskh-arabic-arabic-400-normal.woff2", "font/woff2"},
        {"/assets/noto-music-music-400-normal.woff", "font/woff"},
        {"/content/units/unit0/unit.json", "application/json"},
        {"/PHOTO.JPG", "image/jpeg"},
        {"/vision/hand_landmarker.task", "application/octet-stream"},
        {"/README", "application/octet-stream"},
        {"/archive.html.gz", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Assets, ServesEachFileDecompressedWithItsType) {
    const std::string page = "<!doctype html><html lang=\"ar\" dir=\"rtl\"><title>لودرا</title></html>";
    const std::vector<Stored> files = {store("/index.html", page), store("/ludra-dsp.wasm", binary_sample()),
                                       store("/empty.txt", ""), store("/assets/a b.css", "body{}")};
    const auto entries = table_of(files);
    const AssetTable table(entries);

    const AssetResponse html = table.serve("/index.html");
    EXPECT_EQ(html.status, 200);
    EXPECT_EQ(html.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(html.body, page);

    const AssetResponse wasm = table.serve("/ludra-dsp.wasm");
    EXPECT_EQ(wasm.content_type, "application/wasm");
    EXPECT_EQ(wasm.body, binary_sample());

    EXPECT_EQ(table.serve("/empty.txt").status, 200);
    EXPECT_EQ(table.serve("/empty.txt").body, "");
}

TEST(Assets, RequestPathsAreNormalisedBeforeTheLookup) {
    const std::vector<Stored> files = {store("/index.html", "home"), store("/assets/a b.css", "body{}")};
    const auto entries = table_of(files);
    const AssetTable table(entries);
    const std::pair<const char*, const char*> found[] = {
        {"/", "home"},          {"", "home"},
        {"index.html", "home"}, {"/index.html?v=2", "home"},
        {"/#/journey", "home"}, {"/assets/a%20b.css", "body{}"},
    };
    for (const auto& [request, body] : found) {
        const AssetResponse answer = table.serve(request);
        EXPECT_EQ(answer.status, 200) << request;
        EXPECT_EQ(answer.body, body) << request;
    }
    for (const char* missing : {"/missing.js", "/index.htm", "/INDEX.HTML", "/assets/", "/assets/a%2"}) {
        EXPECT_EQ(table.find(missing), nullptr) << missing;
        const AssetResponse answer = table.serve(missing);
        EXPECT_EQ(answer.status, 404) << missing;
        EXPECT_EQ(answer.body, "not found");
    }
}

TEST(Assets, AStoredFileThatDoesNotDecompressIsAServerError) {
    Stored broken = store("/broken.js", "export const x = 1;");
    broken.packed[broken.packed.size() / 2] ^= 0x5a;
    broken.packed.resize(broken.packed.size() - 2);
    Stored wrong_size = store("/short.js", "export const y = 2;");
    wrong_size.original_size += 5;
    const auto entries = table_of({broken, wrong_size});
    const AssetTable table(entries);
    EXPECT_EQ(table.serve("/broken.js").status, 500);
    EXPECT_EQ(table.serve("/short.js").status, 500);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The table built into the program carries the whole built interface and
// the analysis module, each byte for byte.
TEST(Assets, TheEmbeddedTableHoldsTheBuiltInterface) {
    const AssetTable table(embedded_assets());
    const fs::path web = LUDRA_WEB_DIR;
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(web)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        std::string path = "/";
        path += fs::relative(entry.path(), web).generic_string();
        const AssetResponse answer = table.serve(path);
        ASSERT_EQ(answer.status, 200) << path;
        EXPECT_EQ(answer.content_type, content_type_for(path)) << path;
        EXPECT_EQ(answer.body, read_file(entry.path())) << path;
    }
    EXPECT_EQ(table.size(), files + 1);

    const AssetResponse wasm = table.serve("/ludra-dsp.wasm");
    ASSERT_EQ(wasm.status, 200);
    EXPECT_EQ(wasm.content_type, "application/wasm");
    EXPECT_EQ(wasm.body, read_file(LUDRA_WASM_FILE));
    EXPECT_EQ(wasm.body.substr(0, 4), std::string("\0asm", 4));

    for (const char* page : {"/", "/splash.html", "/splash.webp"}) EXPECT_EQ(table.serve(page).status, 200) << page;
    EXPECT_NE(table.serve("/").body.find("<div id=\"app\">"), std::string::npos);
}

}  // namespace
