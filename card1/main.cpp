// Florrin, greeting card 1: the program's main block.
#include "Unit1.h"

int main() {
    vcl::Application->Initialize();
    vcl::Application->Title = "Florrin";
    vcl::Application->CreateForm(florrin::Form1);
    vcl::Application->Run();
    return vcl::Application->ExitCode();
}
