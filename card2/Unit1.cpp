#include "Unit1.h"

#include "PenScript.h"

namespace penwyn {

TForm1* Form1 = nullptr;

std::int32_t TickNo = 0;
std::int32_t WalkA = 0, WalkB = 0;
std::int32_t OffsetX = 0, OffsetY = 0;

void ResetUnitState() {
    Form1 = nullptr;
    TickNo = 0;
    WalkA = WalkB = 0;
    OffsetX = OffsetY = 0;
}

namespace {

// The script draws on the back surface's canvas; pen width and position carry over from tick to tick.
class CanvasPen final : public PenTarget {
  public:
    explicit CanvasPen(vcl::TCanvas& canvas) : canvas_(canvas) {}
    void SetPenColor(vcl::TColor color) override { canvas_.Pen.Color = color; }
    void MoveTo(vcl::TPoint to) override { canvas_.MoveTo(to.X, to.Y); }
    void LineTo(vcl::TPoint to) override { canvas_.LineTo(to.X, to.Y); }

  private:
    vcl::TCanvas& canvas_;
};

} // namespace

void TForm1::FormCreate(vcl::TObject*) {
    vcl::Randomize();
}

void TForm1::FormPaint(vcl::TObject*) {
    // A repaint starts the run over and draws the same picture as the first run: the walker starts from
    // zero again and the pen goes to the foot of the first stem without drawing.
    TickNo = 0;
    WalkA = 0;
    WalkB = 0;
    vcl::TDirectDrawSurfaceCanvas* canvas = Dr1->Surface()->Canvas();
    canvas->MoveTo(395, 650);
    canvas->Pen.Color = vcl::clYellow;
    canvas->Pen.Width = 5;
}

void TForm1::FormKeyDown(vcl::TObject*, std::uint16_t& Key, vcl::TShiftState) {
    if (Key == vcl::VK_ESCAPE) vcl::Application->Terminate();
}

void TForm1::Dr1KeyDown(vcl::TObject* Sender, std::uint16_t& Key, vcl::TShiftState Shift) {
    FormKeyDown(Sender, Key, Shift);
}

void TForm1::DXTimer1Timer(vcl::TObject*, int) {
    if (!Dr1->CanDraw()) return;
    ++TickNo;
    CanvasPen pen(*Dr1->Surface()->Canvas());
    RunPenScript(TickNo, pen);
    if (TickNo > kTextFrom && TickNo < kCloseAt) RevealGreetingLine();
    if (TickNo >= kCloseAt) Close(); // the loop ends after this tick, which still presents
    Dr1->Surface()->Canvas()->Release();
    Dr1->Present();
}

void TForm1::RevealGreetingLine() {
    if (TickNo < kPausedTextUntil) vcl::Sleep(kTextPauseMs);
    vcl::TDirectDrawSurfaceCanvas* canvas = Dr1->Surface()->Canvas();
    canvas->Font.Color = vcl::clLime;
    canvas->Brush.Color = vcl::clBlack;
    canvas->Font.Style = vcl::fsBold;
    canvas->Font.Size = kFontSize;
    // Line 0 is never shown; indices past the memo's end read as empty and show nothing.
    const int line = TickNo - kTextFrom;
    canvas->TextOut(kTextLeft, kTextTop + kLineStep * line, Memo1->Lines[line]);
    canvas->Release();
}

} // namespace penwyn
