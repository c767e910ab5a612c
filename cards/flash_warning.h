// Card 1's photosensitivity warning as a still: its warning lines, white on black in the card's own bold
// face, centred on a screen of any size. The recorder opens card 1's recordings with it, and so does the
// video the index page makes.
#pragma once

#include "platform/surface.h"

namespace cards {

// The warning on a black screen of the given size.
vcl::Surface565 FlashWarning(int width, int height);

} // namespace cards
