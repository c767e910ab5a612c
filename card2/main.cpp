// Penwyn, card 2: the main block. Creates the form from its resource and runs the message loop.
#include "Unit1.h"
#include "VersionInfo.h" // the version record travels with the program

int main() {
    vcl::Application->Initialize();
    vcl::Application->Title = penwyn::kTitle;
    vcl::Application->CreateForm(penwyn::Form1);
    vcl::Application->Run();
    return vcl::Application->ExitCode();
}
