// The view's picture while the static background picture is dragged into
// place: the picture rebuilt at the render size with the offsets as they
// are now, and the developed picture drawn over it by its alpha, so the user
// sees where the background lands without rendering again.
#pragma once

#include <cstdint>
#include <vector>

namespace cx {

class TXKTSingleImage;
struct TDocument;

struct TBackgroundPreview
{
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint32_t> Pixels; // 0xffRRGGBB, row by row from the top
};

// Rebuilds the background picture (WatermarkImage) from its source at the
// document's ViewWidth x ViewHeight by WatermarkProp and the offsets, and composes the
// developed picture over it into `out`. Does nothing and returns false while
// passes follow each other or a draw thread runs (they read the picture), and
// when no background picture is shown.
bool BuildBackgroundPreview(TDocument& doc, TBackgroundPreview& out);

// `picture` (its 32-bit pixels 0xAARRGGBB) over `background` by the
// picture's alpha, at width x height from the top-left corner; where the
// picture does not reach the background shows alone, and where neither does
// the result is black. The result is opaque.
void ComposeOver(const TXKTSingleImage& picture, const TXKTSingleImage& background, int32_t width,
                 int32_t height, std::vector<uint32_t>& out);

} // namespace cx
