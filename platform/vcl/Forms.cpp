// Forms read from their stored description, the application object and the
// run time that holds it.

#include "../MixerService.h"
#include "../Vcl.h"
#include "../Windowing.h"

#include <stdexcept>

// Builds a form from stored data and holds the program-wide application and arguments.
// ReadResource creates each component through the class registry, binds it to its published field
// and writes its properties; a name it cannot resolve throws std::logic_error. OnCreate runs last,
// when all the components are in place. Until a TRunTime exists, Application is null and
// ParamCount gives 0.
void TForm::ReadResource(const TFormResource& Resource) {
    Caption = Resource.Caption;
    Left = Resource.Left;
    Top = Resource.Top;
    Width = Resource.Width;
    Height = Resource.Height;
    Font = Resource.Font;
    ProgramIcon = Resource.ProgramIcon;

    for (const TStoredComponent& stored : Resource.Components) {
        const TComponentClass* componentClass = FindClass(stored.ClassName);
        if (componentClass == nullptr)
            throw std::logic_error("Class " + stored.ClassName + " not found");
        TComponent* component = componentClass->Create(this);
        component->Name = stored.Name;
        if (!BindPublishedField(stored.Name, component))
            throw std::logic_error("Field " + stored.Name + " not found");
        for (const TStoredProperty& property : stored.Properties) {
            bool applied = false;
            for (const auto& [name, write] : componentClass->IntegerProperties) {
                if (name == property.Name) {
                    write(component, property.Value);
                    applied = true;
                }
            }
            if (!applied)
                throw std::logic_error("Property " + property.Name + " not found");
        }
    }

    if (!Resource.OnCreate.empty()) {
        // A stored name replaces a handler set earlier; with an empty name that handler stays and
        // is still run below.
        OnCreate = PublishedMethod(Resource.OnCreate);
        if (!OnCreate)
            throw std::logic_error("Method " + Resource.OnCreate + " not found");
    }
    if (OnCreate)
        OnCreate(this);
}

void TApplication::Run() {
    windowing::RunMessageLoop();
}

void TApplication::Terminate() {
    // Returns at once: the request ends Run's loop when the loop reaches it.
    windowing::PostQuit();
}

void TApplication::ProcessMessages() {
    windowing::ProcessPostedMessages();
}

TApplication* Application = nullptr;

namespace {

std::vector<std::string>& Arguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

} // namespace

int ParamCount() {
    return static_cast<int>(Arguments().size());
}

std::string ParamStr(int Index) {
    // Arguments count from 1, so ParamStr(1) reads element 0. Index 0 and numbers past the end
    // give an empty string.
    if (Index < 1 || Index > ParamCount())
        return {};
    return Arguments()[static_cast<std::size_t>(Index - 1)];
}

TRunTime::TRunTime(int argc, char** argv) {
    windowing::PrepareProcess();
    Arguments() = windowing::ProgramArguments(argc, argv);
    Application = new TApplication();
}

TRunTime::~TRunTime() {
    delete Application;
    Application = nullptr;
    // After the application, whose components close their devices.
    mixerservice::StopRun();
}
