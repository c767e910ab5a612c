// The form resource of card 2: the window, its components in resource order, their stored settings,
// the greeting lines and the event bindings.
//
// Left out: the sprite engine se1 (it never holds a sprite), the image list DXImageList1 (nothing draws
// its one picture) and the input component DXInput1 (nothing reads its state). None of them changes what
// the card shows or how it reacts to keys.
#include "Unit1.h"

namespace penwyn {

using namespace vcl;

TForm1::TForm1(TComponent* owner) : TForm(owner) {
    // The size and place hold only until the display takes the whole screen.
    BorderStyle = TFormBorderStyle::bsNone;
    Caption = "Form1";
    Left = 192;
    Top = 114;
    ClientWidth = 688;
    ClientHeight = 446;
    Color = clBlack;
    KeyPreview = false;

    Dr1 = CreateComponent<TDXDraw>("Dr1");
    Dr1->Left = 0;
    Dr1->Top = 0;
    Dr1->Width = 688;
    Dr1->Height = 446;
    Dr1->TabOrder = 0;
    Dr1->TabStop = false; // so the form keeps the keyboard focus
    Dr1->AutoInitialize = true;
    Dr1->AutoSize = true;
    Dr1->SurfaceWidth = 688;
    Dr1->SurfaceHeight = 446;
    Dr1->Display.Width = kDisplayWidth;
    Dr1->Display.Height = kDisplayHeight;
    Dr1->Display.BitCount = 16;
    Dr1->Display.FixedBitCount = true;
    Dr1->Display.FixedRatio = true;
    Dr1->Display.FixedSize = false;
    Dr1->Options =
        doFullScreen | doAllowReboot | doWaitVBlank | doCenter | doDirectX7Mode | doHardware | doSelectDriver;
    Dr1->OnKeyDown = Bind(this, &TForm1::Dr1KeyDown);

    Memo1 = CreateComponent<TMemo>("Memo1");
    Memo1->Left = 16;
    Memo1->Top = 40;
    Memo1->Width = 345;
    Memo1->Height = 177;
    Memo1->TabOrder = 1;
    Memo1->Visible = false;
    Memo1->Lines.Add("Привет!!!");
    Memo1->Lines.Add("Поздравляю тебя с 8 марта!");
    Memo1->Lines.Add("Желаю тебе все, что ты сама себе желаешь "); // one trailing blank
    Memo1->Lines.Add("+ много денег +ещё больше удачи, счастья и тд.");
    Memo1->Lines.Add("");
    Memo1->Lines.Add("");
    Memo1->Lines.Add("    Осмэ"); // four leading blanks

    DXTimer1 = CreateComponent<TDXTimer>("DXTimer1");
    DXTimer1->Interval = 0; // a tick on every idle pass, paced by the vertical blank of each present
    DXTimer1->ActiveOnly = true;
    DXTimer1->SetEnabled(true);
    DXTimer1->OnTimer = Bind(this, &TForm1::DXTimer1Timer);

    OnCreate = Bind(this, &TForm1::FormCreate);
    OnKeyDown = Bind(this, &TForm1::FormKeyDown);
    OnPaint = Bind(this, &TForm1::FormPaint);
}

} // namespace penwyn
