#include "Program.h"

#include "Unit1.h"

int RunProgram(int argc, char** argv) {
    TRunTime runTime(argc, argv);
    Application->Initialize();
    Application->Title = "Gainwright";
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}
