// Decodes a recording and hands its frames to the flash analyser: an animated or still WebP (libwebp's
// demuxer and decoder, frame timings as stored) or a video in any container libavformat opens, decoded
// by libavcodec (8-bit YUV 4:2:0, 4:2:2 or 4:4:4, BT.601 or BT.709, limited or full range; timings from
// the presentation stamps). A file that cannot be read or decoded, frames larger than 8K (7680 x 4320) or a
// stream whose frame size changes raise RunError with exit code 2, the last two before those frames are
// decoded; running out of memory throws std::bad_alloc.
#pragma once

#include "flash_analyser.h"

#include <string>

namespace cardrec {

FlashReport AnalyseFlashesInFile(const std::string& path);

} // namespace cardrec
