// One row of pixels of a line of character cells: each cell a glyph's row or its background.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace skfw::qt {

// A cell to write: the glyph's pixels (width × height), or null for `span` cells of
// `background` side by side.
struct CellPixels {
    const std::uint32_t* glyph = nullptr;
    std::uint32_t background = 0;
    int span = 1;
};

// Writes row `row` of the `n` entries side by side, each cell `Width` pixels wide. The usual
// cell widths get a copy of a fixed size, which the compiler makes a few vector moves.
template <int Width>
void WriteCellRow(std::uint32_t* out, const CellPixels* cells, int n, std::size_t row) {
    for (int i = 0; i < n; ++i) {
        if (cells[i].glyph == nullptr) {
            std::fill(out, out + cells[i].span * Width, cells[i].background);
            out += cells[i].span * Width;
        } else {
            std::memcpy(out, cells[i].glyph + row * Width, Width * sizeof(std::uint32_t));
            out += Width;
        }
    }
}

inline void WriteCellRow(std::uint32_t* out, const CellPixels* cells, int n, std::size_t row,
                         int width) {
    switch (width) {
        case 6:
            return WriteCellRow<6>(out, cells, n, row);
        case 7:
            return WriteCellRow<7>(out, cells, n, row);
        case 8:
            return WriteCellRow<8>(out, cells, n, row);
        case 9:
            return WriteCellRow<9>(out, cells, n, row);
        case 10:
            return WriteCellRow<10>(out, cells, n, row);
        case 12:
            return WriteCellRow<12>(out, cells, n, row);
        default:
            break;
    }
    const auto w = static_cast<std::size_t>(width);
    for (int i = 0; i < n; ++i) {
        if (cells[i].glyph == nullptr) {
            std::fill(out, out + cells[i].span * width, cells[i].background);
            out += cells[i].span * width;
        } else {
            std::memcpy(out, cells[i].glyph + row * w, w * sizeof(std::uint32_t));
            out += width;
        }
    }
}

}  // namespace skfw::qt
