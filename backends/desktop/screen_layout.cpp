// The layout's text form and the layout a card plays in; no X here, so that the tests need no server.
#include "screen_layout.h"

#include <algorithm>
#include <sstream>

namespace vcl::desktop {

// Each CRTC line gives its output count before the ids, so Parse knows how many to read. All
// numbers are decimal: CRTC 0x30 at 1280,0 in mode 0x5e with output 0x42 becomes "crtc 48 1280 0
// 94 1 1 66".
std::string Serialize(const ScreenLayout& layout) {
    std::ostringstream out;
    out << "screen " << layout.Width << ' ' << layout.Height << ' ' << layout.WidthMm << ' '
        << layout.HeightMm << ' ' << layout.Primary << '\n';
    for (const CrtcLayout& crtc : layout.Crtcs) {
        out << "crtc " << crtc.Crtc << ' ' << crtc.X << ' ' << crtc.Y << ' ' << crtc.Mode << ' '
            << crtc.Rotation << ' ' << crtc.Outputs.size();
        for (const unsigned long output : crtc.Outputs)
            out << ' ' << output;
        out << '\n';
    }
    return out.str();
}

bool Parse(const std::string& text, ScreenLayout& layout) {
    std::istringstream in(text);
    // Filled separately and moved into `layout` only at the end, so a failure halfway leaves the
    // caller's value alone.
    ScreenLayout parsed;
    std::string word;
    if (!(in >> word) || word != "screen" ||
        !(in >> parsed.Width >> parsed.Height >> parsed.WidthMm >> parsed.HeightMm >> parsed.Primary) ||
        parsed.Width <= 0 || parsed.Height <= 0)
        return false;
    while (in >> word) {
        CrtcLayout crtc;
        std::size_t outputs = 0;
        if (word != "crtc" ||
            !(in >> crtc.Crtc >> crtc.X >> crtc.Y >> crtc.Mode >> crtc.Rotation >> outputs) || outputs > 64)
            return false;
        // The count was capped at 64 above, before this allocation, so a damaged record cannot ask
        // for a huge one.
        crtc.Outputs.resize(outputs);
        for (unsigned long& output : crtc.Outputs)
            if (!(in >> output)) return false;
        parsed.Crtcs.push_back(std::move(crtc));
    }
    if (!in.eof()) return false;
    layout = std::move(parsed);
    return true;
}

ScreenLayout WithSwitchedModes(const ScreenLayout& desktop, const ScreenLayout& switched,
                               const std::function<std::pair<int, int>(unsigned long, unsigned)>& size) {
    ScreenLayout wanted = desktop;
    int right = 0, bottom = 0;
    for (CrtcLayout& crtc : wanted.Crtcs) {
        const auto now = std::find_if(switched.Crtcs.begin(), switched.Crtcs.end(),
                                      [&](const CrtcLayout& c) { return c.Crtc == crtc.Crtc; });
        // Only the mode is taken over; position, rotation and outputs stay the desktop's. A CRTC
        // that is off or absent in `switched` keeps its desktop mode, and one off in `desktop`
        // stays off.
        if (crtc.Mode != 0 && now != switched.Crtcs.end() && now->Mode != 0 && now->Mode != crtc.Mode)
            crtc.Mode = now->Mode;
        if (crtc.Mode == 0) continue;
        const auto [width, height] = size(crtc.Mode, crtc.Rotation);
        right = std::max(right, crtc.X + width);
        bottom = std::max(bottom, crtc.Y + height);
    }
    // With no CRTC on, the desktop's size stays. Otherwise `desktop` needs a nonzero width and
    // height, as they divide here: 847 mm over 3200 pixels becomes 550 mm at 2080.
    if (right > 0 && bottom > 0) {
        // The physical size follows the pixels, so the dots per inch stay.
        wanted.WidthMm = static_cast<int>(static_cast<long long>(desktop.WidthMm) * right / desktop.Width);
        wanted.HeightMm =
            static_cast<int>(static_cast<long long>(desktop.HeightMm) * bottom / desktop.Height);
        wanted.Width = right;
        wanted.Height = bottom;
    }
    return wanted;
}

} // namespace vcl::desktop
