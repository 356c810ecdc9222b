// A small VCL: the classes and run-time services that the program is written
// against. Only what the program uses is here: the object and component
// bases, the pointer list, a form read from its stored description, the
// application object with its message loop, hidden utility windows, and the
// program's arguments. Utility windows and messages come from the windowing
// backend (Windowing.h).
#pragma once

#include "Windowing.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// The root of every class. The virtual destructor is the class's Destroy.
class TObject {
public:
    TObject() = default;
    virtual ~TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
};

// Raised by TList for a position outside the list.
class EListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A growable array of untyped pointers. It never frees what they point to.
class TList : public TObject {
public:
    int Add(void* Item);
    void* Get(int Index) const; // raises EListError outside 0 .. Count - 1
    int Count() const { return static_cast<int>(FItems.size()); }
    void Clear(); // count and capacity back to zero

private:
    std::vector<void*> FItems;
};

// The component base: an owner frees the components it owns, last first,
// and a component freed by anyone else leaves its owner's list.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int Index) const { return FComponents.at(Index); }

    std::string Name;

private:
    TComponent* FOwner;
    std::vector<TComponent*> FComponents;
};

// A component class as the streaming system knows it: how to construct one
// for an owner, and the write accessors of its published integer properties.
struct TComponentClass {
    using TIntegerWriter = std::function<void(TComponent*, int)>;
    std::string ClassName;
    std::function<TComponent*(TComponent* AOwner)> Create;
    std::vector<std::pair<std::string, TIntegerWriter>> IntegerProperties;
};

// Makes a class known to form descriptions by its name.
void RegisterClass(const TComponentClass& Class);
const TComponentClass* FindClass(const std::string& ClassName);

using TNotifyEvent = std::function<void(TObject* Sender)>;

// The stored description of a form, the counterpart of a form file.
struct TStoredProperty {
    std::string Name;
    int Value;
};

struct TStoredComponent {
    std::string Name;
    std::string ClassName;
    std::vector<TStoredProperty> Properties;
};

struct TFont {
    std::string Name;
    int Height = 0;
};

struct TFormResource {
    std::string Caption;
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    TFont Font;
    bool ProgramIcon = false;
    std::string OnCreate; // name of the published creation handler
    std::vector<TStoredComponent> Components;
};

// A form, read from its stored description. A form is never shown unless
// someone makes it visible, which this program never does.
class TForm : public TComponent {
public:
    explicit TForm(TComponent* AOwner) : TComponent(AOwner) {}

    // Creates the stored components with this form as their owner, binds
    // them to the published fields, applies their stored properties through
    // the properties' write accessors, then runs OnCreate.
    void ReadResource(const TFormResource& Resource);

    std::string Caption;
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    TFont Font;
    bool ProgramIcon = false;
    bool Visible = false;
    TNotifyEvent OnCreate;

protected:
    // The published fields and methods, found by name while a description
    // is read.
    virtual bool BindPublishedField(const std::string& FieldName, TComponent* Component) = 0;
    virtual TNotifyEvent PublishedMethod(const std::string& MethodName) = 0;
    virtual const TFormResource& StoredDescription() const = 0;

    friend class TApplication;
};

// The application object: one per program.
class TApplication : public TComponent {
public:
    TApplication() : TComponent(nullptr) {}

    void Initialize() {}

    // Constructs the form with the application as its owner and reads its
    // stored description; the first form created becomes the main form.
    template <class TFormClass> void CreateForm(TFormClass*& Reference) {
        auto* Form = new TFormClass(this);
        Reference = Form;
        if (MainForm == nullptr)
            MainForm = Form;
        TForm* Base = Form;
        Base->ReadResource(Base->StoredDescription());
    }

    // Dispatches messages until the termination request is taken.
    void Run();
    // Asks the message loop to end once the messages already posted are
    // dispatched.
    void Terminate();
    // Dispatches the messages already posted, without waiting.
    void ProcessMessages();

    std::string Title;
    TForm* MainForm = nullptr;
};

// The program's application object, from the start of the run time to its
// end.
extern TApplication* Application;

// The arguments behind the program name, and argument Index (1 is the
// first); an absent argument is empty.
int ParamCount();
std::string ParamStr(int Index);

// The run time of one program: starting it takes the arguments and prepares
// standard output; ending it frees the application and everything it owns,
// then stops the mixer service of the run.
class TRunTime {
public:
    TRunTime(int argc, char** argv);
    ~TRunTime();
    TRunTime(const TRunTime&) = delete;
    TRunTime& operator=(const TRunTime&) = delete;
};
