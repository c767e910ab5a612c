// What the index page's video of a card needs from the card's own code: card 1's warning still, as RGBA
// bytes for the encoder, and how long a recording of the card lasts, for its progress bar.
#include "catalogue.h"
#include "flash_warning.h"
#include "platform/pixels.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace {
std::vector<std::uint32_t> still;
} // namespace

// The warning on a black screen of the given size: width x height RGBA pixels, valid until the next call.
extern "C" const std::uint32_t* cards_flash_warning(int width, int height) {
    const vcl::Surface565 screen = cards::FlashWarning(width, height);
    still.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y)
        vcl::Widen565(screen.Data() + static_cast<std::size_t>(y) * width,
                      still.data() + static_cast<std::size_t>(y) * width, static_cast<std::size_t>(width),
                      vcl::PixelOrder::Xbgr);
    return still.data();
}

// About how many seconds of card time a recorded run of the named card lasts (its key pressed as the
// recorder presses it); 0 for an unknown name.
extern "C" double cards_recorded_seconds(const char* name) {
    const std::optional<cards::Card> card = cards::CardNamed(name);
    if (!card) return 0;
    double seconds = cards::SecondsToRest(*card);
    if (cards::WaitsForKey(*card))
        seconds += cards::kRecordedKeyDelayMs / 1000.0 + cards::SecondsAfterKey(*card);
    return seconds;
}
