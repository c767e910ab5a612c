// The form resource TFORM1 of card 1: the window, its five components in resource order with their
// stored settings, the greeting lines, the two pictures and the event bindings.
#include "Unit1.h"

namespace florrin {

using namespace vcl;

TForm1::TForm1(TComponent* owner) : TDXForm(owner) {
    // Window geometry before the display takes the whole screen. The form's font (8-pt "MS Sans Serif")
    // and the designer's scaling data have no counterpart here and nothing visible uses them.
    BorderStyle = TFormBorderStyle::bsNone;
    Caption = "Form1";
    Left = 271;
    Top = 152;
    ClientWidth = 536;
    ClientHeight = 348;
    Color = 1315860; // a near-black grey, always covered by the display
    KeyPreview = false;

    DXDraw1 = CreateComponent<TDXDraw>("DXDraw1");
    DXDraw1->Left = 0;
    DXDraw1->Top = 0;
    DXDraw1->Width = 536; // fills the client area; the display mode's size once full screen
    DXDraw1->Height = 348;
    DXDraw1->TabOrder = 0;
    DXDraw1->TabStop = false; // so the form keeps the keyboard focus
    DXDraw1->SetCursor(crNo);
    DXDraw1->AutoInitialize = true;
    DXDraw1->AutoSize = true;
    DXDraw1->SurfaceWidth = 536;
    DXDraw1->SurfaceHeight = 348;
    DXDraw1->Display.Width = kDisplayWidth;
    DXDraw1->Display.Height = kDisplayHeight;
    DXDraw1->Display.BitCount = 16;
    DXDraw1->Display.FixedBitCount = true;
    DXDraw1->Display.FixedRatio = true;
    DXDraw1->Display.FixedSize = false;
    DXDraw1->Options =
        doFullScreen | doAllowReboot | doWaitVBlank | doCenter | doDirectX7Mode | doHardware | doSelectDriver;
    DXDraw1->OnInitialize = Bind(this, &TForm1::DXTimer1Activate);
    DXDraw1->OnKeyUp = Bind(this, &TForm1::DXDraw1KeyUp);

    Memo1 = CreateComponent<TMemo>("Memo1");
    Memo1->Left = 0;
    Memo1->Top = -16;
    Memo1->Width = 353;
    Memo1->Height = 265;
    Memo1->TabOrder = 1;
    Memo1->Visible = false;
    Memo1->Lines.Add("       Привет!!!!");
    Memo1->Lines.Add("Поздравляю тебя с");
    Memo1->Lines.Add("Праздником Всех Женщин!");
    Memo1->Lines.Add("Пусть исполнятся все твои мечты!");
    Memo1->Lines.Add("");
    Memo1->Lines.Add("                             Лумвик");
    Memo1->Lines.Add("");
    Memo1->Lines.Add("");
    Memo1->Lines.Add("[Press any key]");

    DXSpriteEngine1 = CreateComponent<TDXSpriteEngine>("DXSpriteEngine1");
    DXSpriteEngine1->SetDXDraw(DXDraw1);

    DXTimer1 = CreateComponent<TDXTimer>("DXTimer1");
    DXTimer1->Interval = kTimerInterval;
    DXTimer1->ActiveOnly = false;
    DXTimer1->SetEnabled(false); // started by the display's initialisation
    DXTimer1->OnTimer = Bind(this, &TForm1::DXTimer1Timer);

    DXImageList1 = CreateComponent<TDXImageList>("DXImageList1");
    DXImageList1->SetDXDraw(DXDraw1);
    TPictureCollectionItem* back = DXImageList1->Add();
    back->Name = "back";
    back->PatternWidth = 50;
    back->PatternHeight = 50;
    back->Transparent = false;
    back->TransparentColor = clGreen;
    back->SystemMemory = false;
    back->Picture = TPicture::FromDib(pictures::back_bmp, pictures::back_bmp_size);
    if (Gentle) MakeGentle(back->Picture);
    TPictureCollectionItem* particle = DXImageList1->Add();
    particle->Name = "particle";
    particle->PatternWidth = 2;
    particle->PatternHeight = 2;
    particle->Transparent = true;
    particle->TransparentColor = clWhite;
    particle->SystemMemory = false;
    particle->Picture = TPicture::FromDib(pictures::particle_bmp, pictures::particle_bmp_size);

    OnCreate = Bind(this, &TForm1::FormCreate);
    OnKeyUp = Bind(this, &TForm1::FormKeyUp);
}

} // namespace florrin
