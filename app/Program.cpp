#include "Program.h"

#include "Unit1.h"
#include "platform/MixerService.h"

#include <cstdio>

int RunProgram(int argc, char** argv) {
    TRunTime runTime(argc, argv);
    // The service is stopped by the run time, after the form has closed its
    // devices.
    const mixerservice::Start service = mixerservice::StartRun(CommandReach());
    if (!service.Line.empty()) {
        std::fprintf(stderr, "gainwright: %s\n", service.Line.c_str());
        std::fflush(stderr);
    }
    if (!service.Serving)
        return 2;
    Application->Initialize();
    Application->Title = "Gainwright";
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}
