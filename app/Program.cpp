#include "Program.h"

#include "Output.h"
#include "Unit1.h"
#include "platform/MixerService.h"

#include <cstdlib>

int RunProgram(int argc, char** argv) {
    TRunTime runTime(argc, argv);
    // The format first: a run whose output nobody could read does nothing.
    const TFormatChoice format = ChooseFormat(std::getenv("GAINWRIGHT_FORMAT"));
    if (!format.Format) {
        mixerservice::Tell(format.Error);
        return 2;
    }
    UseOutput(*format.Format);
    const TActionChoice actions = ChooseActions(std::getenv("GAINWRIGHT_ACTIONS"));
    if (!actions.Words) {
        mixerservice::Tell(actions.Error);
        if (*format.Format == TOutputFormat::Json) {
            Output().Error(actions.Error);
            Output().End();
        }
        return 2;
    }
    ActionWords = *actions.Words;
    // A run the mixer service must end at once still ends its output.
    mixerservice::SetRunEnding([](const std::string& Line) { return Output().CutShort(Line); });
    // The service is stopped by the run time, after the form has closed its
    // devices.
    const mixerservice::Start service = mixerservice::StartRun(CommandReach());
    if (!service.Line.empty())
        mixerservice::Tell(service.Line);
    if (!service.Serving) {
        // Scripts get the reason in the one document they read; the text
        // output says it on standard error only, as it always has.
        if (*format.Format == TOutputFormat::Json) {
            Output().Error(service.Line);
            Output().End();
        }
        return 2;
    }
    Application->Initialize();
    Application->Title = "Gainwright";
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}
