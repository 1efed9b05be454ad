// The light of the learner's picture, read from the JPEG in memory one row
// at a time as luminance (the decoder's grey output is the JPEG's own Y).
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>

#include "assist.h"

namespace ludra::service {

namespace {

// The decoder reports a fatal error by calling error_exit, which must not
// return; it jumps back to decode() instead.
struct DecodeErrors {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

void on_fatal(j_common_ptr info) { std::longjmp(reinterpret_cast<DecodeErrors*>(info->err)->back, 1); }

// Nothing of the learner's picture goes to standard error.
void say_nothing(j_common_ptr) {}

struct Sums {
    std::uint64_t whole = 0, centre = 0, border = 0;
    std::uint64_t whole_n = 0, centre_n = 0, border_n = 0;
    int width = 0, height = 0;
};

// Only plain values live in this frame, as a jump out of it skips destructors;
// the decoder's own memory goes with jpeg_destroy_decompress.
bool decode(jpeg_decompress_struct& info, DecodeErrors& errors, const unsigned char* data, unsigned long size,
            Sums& sums) {
    if (setjmp(errors.back)) return false;
    jpeg_mem_src(&info, data, size);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
    if (info.image_width < 1 || info.image_height < 1 || info.image_width > kMaxFrameSide ||
        info.image_height > kMaxFrameSide) {
        return false;
    }
    info.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&info);
    const int w = static_cast<int>(info.output_width);
    const int h = static_cast<int>(info.output_height);
    sums.width = w;
    sums.height = h;
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE,
                                               static_cast<JDIMENSION>(w), 1);
    const int cx0 = w / 4, cx1 = w - w / 4, cy0 = h / 4, cy1 = h - h / 4;
    const int bx = w / 6, by = h / 6;
    while (info.output_scanline < info.output_height) {
        const int y = static_cast<int>(info.output_scanline);
        if (jpeg_read_scanlines(&info, row, 1) != 1) return false;
        const bool centre_row = y >= cy0 && y < cy1;
        const bool border_row = y < by || y >= h - by;
        for (int x = 0; x < w; ++x) {
            const unsigned v = row[0][x];
            sums.whole += v;
            ++sums.whole_n;
            if (centre_row && x >= cx0 && x < cx1) {
                sums.centre += v;
                ++sums.centre_n;
            }
            if (border_row || x < bx || x >= w - bx) {
                sums.border += v;
                ++sums.border_n;
            }
        }
    }
    jpeg_finish_decompress(&info);
    // A cut-off or damaged file decodes with warnings, grey where data is missing.
    return info.err->num_warnings == 0;
}

double mean(std::uint64_t sum, std::uint64_t n) { return n ? static_cast<double>(sum) / (255.0 * n) : 0.0; }

}  // namespace

std::optional<PictureLight> measure_jpeg(const std::string& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 4 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) return std::nullopt;
    jpeg_decompress_struct info;
    DecodeErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = on_fatal;
    errors.manager.output_message = say_nothing;
    jpeg_create_decompress(&info);
    Sums sums;
    const bool ok = decode(info, errors, data, static_cast<unsigned long>(bytes.size()), sums);
    jpeg_destroy_decompress(&info);
    if (!ok) return std::nullopt;
    PictureLight light;
    light.whole = mean(sums.whole, sums.whole_n);
    light.centre = mean(sums.centre, sums.centre_n);
    light.border = mean(sums.border, sums.border_n);
    light.width = sums.width;
    light.height = sums.height;
    return light;
}

}  // namespace ludra::service
