// A card's web build: the card runs on the web backend, and the greeting lines of the page's link (already
// checked by the page with the same code) take the place of the memo's own once the form has loaded.
// Should they still not fit, the card keeps its own and says why on the console.
#include "catalogue.h"
#include "greeting_lines.h"
#include "platform/controls.h"
#include "web_backend.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace {

// The page hears the lines the card will write, its own or the link's.
void ShareText(vcl::TForm& form) {
    const std::optional<cards::Card> card = cards::CardNamed(vcl::WebPageData("card").value_or(""));
    if (!card) return;
    const cards::Layout layout = cards::LayoutOf(*card);
    for (int i = 0; i < form.ComponentCount(); ++i) {
        auto* memo = dynamic_cast<vcl::TMemo*>(form.Components(i));
        if (memo == nullptr || memo->Name != "Memo1") continue;
        std::string text;
        for (int line = layout.FirstWritten; line <= layout.LastWritten && line < memo->Lines.Count(); ++line)
            text += (text.empty() ? "" : "\n") + memo->Lines[line];
        vcl::WebShareCardText(text);
        return;
    }
}

void UseLinesFromPage(vcl::TApplication& application) {
    const std::optional<std::string> text = vcl::WebModuleText("cardLines");
    application.OnFormLoaded = ShareText;
    if (!text) return;
    const std::optional<cards::Card> card = cards::CardNamed(vcl::WebPageData("card").value_or(""));
    if (!card) {
        std::fprintf(stderr, "lines from the link ignored: the page names no card\n");
        return;
    }
    greeting::Lines read = greeting::ReadLines(*text, cards::LayoutOf(*card));
    if (read.Error) {
        std::fprintf(stderr, "lines from the link ignored: %s\n", read.Error->Message.c_str());
        return;
    }
    application.OnFormLoaded = [memo = std::move(read.Memo)](vcl::TForm& form) {
        greeting::PutLines(form, memo);
        ShareText(form);
    };
}

// A recording made in the page presses the key Florrin waits for as the recorder does.
void PressKeyAsRecorded(vcl::WebBackend& backend) {
    const std::optional<cards::Card> card = cards::CardNamed(vcl::WebPageData("card").value_or(""));
    if (!card || !cards::WaitsForKey(*card)) return;
    backend.OnVirtualPresent = [&backend, card = *card, pressed = false](std::uint64_t microseconds) mutable {
        if (pressed || !cards::GreetingLinesMet(card)) return;
        pressed = true;
        backend.TapAt(static_cast<std::uint32_t>((microseconds + 999) / 1000) + cards::kRecordedKeyDelayMs,
                      vcl::VK_SPACE);
    };
}

} // namespace

namespace vcl {
// The application asks for its backend as it starts, before the card's form is created.
std::unique_ptr<Backend> CreateDefaultBackend() {
    if (Application != nullptr) UseLinesFromPage(*Application);
    auto backend = std::make_unique<WebBackend>();
    if (backend->VirtualClock()) PressKeyAsRecorded(*backend);
    return backend;
}
} // namespace vcl
