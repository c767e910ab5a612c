// Florrin, greeting card 1: the program's main block. `--gentle` plays the version that does not flash;
// the card as it is warns a user who started it from a terminal, once, before it starts.
#include "Unit1.h"

#include <string>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--gentle") florrin::Gentle = true;
    vcl::Application->Initialize();
    if (!florrin::Gentle) {
        std::string warning = "florrin: ";
        for (int i = 0; i < florrin::kFlashWarningLines; ++i)
            if (*florrin::kFlashWarning[i])
                warning += std::string(i ? "  " : "") + florrin::kFlashWarning[i] + "\n";
        vcl::Application->GetBackend().WarnOnTerminal(warning);
    }
    vcl::Application->Title = florrin::kTitle;
    vcl::Application->CreateForm(florrin::Form1);
    vcl::Application->Run();
    return vcl::Application->ExitCode();
}
