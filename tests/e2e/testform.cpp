// The smallest full-screen program on the platform, for the end-to-end tests: every 30 ms it fills the
// screen red, draws a blue box with a white frame and a yellow line, and presents. Escape quits; E raises
// an exception so the error box can be checked; P stops drawing while the timer goes on ticking, to
// measure the idle loop; L stops the full frames and instead adds one green row a tick below the line
// (rows 400 to 449), so that presents carry only a row or two that changed. run_e2e.py knows these shapes
// and colours.
#include "platform/application.h"
#include "platform/display.h"
#include "platform/timer.h"

#include <cstdio>

using namespace vcl;

namespace {
int framesPresented = 0;
}

class TForm1 : public TForm {
  public:
    explicit TForm1(TComponent* owner) : TForm(owner) {
        BorderStyle = TFormBorderStyle::bsNone;
        OnKeyUp = Bind(this, &TForm1::FormKeyUp);

        DXDraw = CreateComponent<TDXDraw>("DXDraw");
        DXDraw->Display.Width = 800;
        DXDraw->Display.Height = 600;
        DXDraw->Display.BitCount = 16;
        DXDraw->Display.FixedRatio = true;
        DXDraw->Options = doFullScreen | doWaitVBlank | doCenter;
        DXDraw->TabStop = false;
        DXDraw->OnInitialize = Bind(this, &TForm1::DXDrawInitialize);

        DXTimer = CreateComponent<TDXTimer>("DXTimer");
        DXTimer->Interval = 30;
        DXTimer->ActiveOnly = false;
        DXTimer->OnTimer = Bind(this, &TForm1::DXTimerTimer);

        // Hidden, as in the cards: a visible memo would take the keys.
        Memo = CreateComponent<TMemo>("Memo");
        Memo->Visible = false;
        Memo->Lines.Add("testform");
    }

    TDXDraw* DXDraw = nullptr;
    TDXTimer* DXTimer = nullptr;
    TMemo* Memo = nullptr;
    bool paused = false;
    bool rowByRow = false;
    int rowsAdded = 0;

    void DXDrawInitialize(TObject* Sender) {
        (void)Sender;
        DXTimer->SetEnabled(true);
    }

    void DXTimerTimer(TObject* Sender, int LagCount) {
        (void)Sender;
        (void)LagCount;
        if (paused || !DXDraw->CanDraw()) return;
        TDirectDrawSurface* surface = DXDraw->Surface();
        if (rowByRow) {
            if (rowsAdded == 50) return;
            TDirectDrawSurfaceCanvas* canvas = surface->Canvas();
            canvas->Pen.Color = clLime;
            canvas->MoveTo(100, 400 + rowsAdded);
            canvas->LineTo(500, 400 + rowsAdded);
            canvas->Release();
            ++rowsAdded;
            DXDraw->Present();
            ++framesPresented;
            return;
        }
        surface->Fill(Rgb565(255, 0, 0));
        TDirectDrawSurfaceCanvas* canvas = surface->Canvas();
        canvas->Pen.Color = clWhite;
        canvas->Brush.Color = RGB(0, 128, 255);
        canvas->Rectangle(100, 100, 300, 200);
        canvas->Pen.Color = clYellow;
        canvas->MoveTo(100, 300);
        canvas->LineTo(500, 300);
        canvas->Brush.Color = clBlack;
        canvas->Font.Color = clWhite;
        canvas->TextOut(8, 8, Memo->Lines[0]);
        canvas->Release();
        DXDraw->Present();
        ++framesPresented;
    }

    void FormKeyUp(TObject* Sender, std::uint16_t& Key, TShiftState Shift) {
        (void)Sender;
        (void)Shift;
        // Every key that reaches the form, for the keys test.
        std::printf("key up %u\n", static_cast<unsigned>(Key));
        std::fflush(stdout);
        if (Key == VK_ESCAPE) Application->Terminate();
        if (Key == 'P') paused = !paused;
        if (Key == 'L') rowByRow = true;
        if (Key == 'E') throw Exception("Error box check");
    }
};

TForm1* Form1 = nullptr;

int main() {
    Application->Initialize();
    Application->Title = "testform";
    Application->CreateForm(Form1);
    Application->Run();
    std::printf("frames %d\n", framesPresented);
    return Application->ExitCode();
}
