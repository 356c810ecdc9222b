// The program block: start the application, create the main form, which runs
// the whole command while it is created, and run the message loop until the
// termination request that the command posted.

#include "Unit1.h"

int main(int argc, char** argv) {
    TRunTime runTime(argc, argv);
    Application->Initialize();
    Application->Title = "Gainwright";
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}
