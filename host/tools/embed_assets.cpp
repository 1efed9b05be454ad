// Build-time generator of the asset table: reads every file of the built
// interface (and any extra file named on the command line), compresses each
// with zstd and writes a C++ source defining `embedded_assets()`.
//
//   embed_assets OUTPUT.cpp WEB_DIR [/url/path=FILE ...]
//
// The output is rewritten only when its text changes, so an unchanged
// interface does not relink the program.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <zstd.h>

#include "assets.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string compress(const std::string& raw) {
    std::string out(ZSTD_compressBound(raw.size()), '\0');
    const std::size_t size = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 19);
    if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
    out.resize(size);
    return out;
}

// Printable bytes stay as they are; everything else becomes a three-digit
// octal escape, which can never run into the character after it.
void write_literal(std::ostream& out, const std::string& bytes) {
    constexpr std::size_t kPerLine = 96;
    if (bytes.empty()) {
        out << "    \"\"";
        return;
    }
    for (std::size_t start = 0; start < bytes.size(); start += kPerLine) {
        out << (start ? "\n    \"" : "    \"");
        const std::size_t end = std::min(bytes.size(), start + kPerLine);
        for (std::size_t i = start; i < end; ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
                out << static_cast<char>(c);
            } else {
                char escape[5];
                std::snprintf(escape, sizeof escape, "\\%03o", c);
                out << escape;
            }
        }
        out << '"';
    }
}

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

std::string generate(const std::map<std::string, fs::path>& files) {
    std::ostringstream out;
    out << "// Written by embed_assets at build time; do not edit.\n"
        << "#include \"assets.h\"\n\nnamespace ludra::host {\n\nnamespace {\n\n";
    std::vector<std::string> rows;
    std::size_t index = 0;
    for (const auto& [url, file] : files) {
        const std::string raw = read_file(file);
        const std::string packed = compress(raw);
        out << "// " << url << "\nconst char kData" << index << "[] =\n";
        write_literal(out, packed);
        out << ";\n\n";
        std::ostringstream row;
        row << "    {" << quoted(url) << ", " << quoted(std::string(ludra::host::content_type_for(url)))
            << ", reinterpret_cast<const unsigned char*>(kData" << index << "), " << packed.size() << ", "
            << raw.size() << "},\n";
        rows.push_back(row.str());
        ++index;
    }
    out << "const EmbeddedAsset kAssets[] = {\n";
    for (const auto& row : rows) out << row;
    if (rows.empty()) out << "    {\"\", \"\", nullptr, 0, 0},\n";
    out << "};\n\n}  // namespace\n\n"
        << "std::span<const EmbeddedAsset> embedded_assets() { return {kAssets, " << rows.size() << "}; }\n\n"
        << "}  // namespace ludra::host\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: embed_assets OUTPUT.cpp WEB_DIR [/url/path=FILE ...]\n";
        return 2;
    }
    try {
        const fs::path output = argv[1];
        const fs::path web = argv[2];
        if (!fs::is_directory(web))
            throw std::runtime_error(web.string() + " is not a directory; build the interface first");
        std::map<std::string, fs::path> files;  // sorted by URL path, so the output is stable
        for (const auto& entry : fs::recursive_directory_iterator(web)) {
            if (!entry.is_regular_file()) continue;
            files["/" + fs::relative(entry.path(), web).generic_string()] = entry.path();
        }
        for (int i = 3; i < argc; ++i) {
            const std::string extra = argv[i];
            const auto eq = extra.find('=');
            if (eq == std::string::npos || eq == 0 || extra[0] != '/')
                throw std::runtime_error("expected /url/path=FILE, got " + extra);
            const fs::path file = extra.substr(eq + 1);
            if (!fs::is_regular_file(file)) throw std::runtime_error(file.string() + " is missing");
            files[extra.substr(0, eq)] = file;
        }
        const std::string text = generate(files);
        std::error_code ignored;
        if (fs::exists(output, ignored) && read_file(output) == text) return 0;
        const fs::path temp = output.string() + ".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out << text;
            if (!out.flush()) throw std::runtime_error("cannot write " + temp.string());
        }
        fs::rename(temp, output);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "embed_assets: " << e.what() << "\n";
        return 1;
    }
}
