// The front end: the main form that runs the whole command while it is
// created, the parsing of the two arguments, the checks, the listing report
// and the set command.
#pragma once

#include "Output.h"
#include "Watch.h"
#include "mixer/AMixer.h"
#include "platform/MixerService.h"
#include "platform/Vcl.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

// The parsed command, held for the run: seven signed 32-bit fields, each a
// number or one of the codes below. A record made with {} is the one before
// parsing.
struct TCommandRequest {
    // Command.
    static constexpr std::int32_t NoCommand = -1;
    static constexpr std::int32_t GetCommand = 0;
    static constexpr std::int32_t SetCommand = 1;
    // MixerNo, GroupNo and ControlNo besides their numbers.
    static constexpr std::int32_t NotANumber = -1; // MixerNo only
    static constexpr std::int32_t All = -2;
    static constexpr std::int32_t OwnLine = -1; // ControlNo: the group's own line
    // VolumeLevel (else 0 to 100), MuteRequest and SelectRequest.
    static constexpr std::int32_t NotRequested = -1;
    static constexpr std::int32_t MuteOn = 0;
    static constexpr std::int32_t MuteOff = 1;
    static constexpr std::int32_t Select = 0;
    // With the extended action words only: MuteRequest's toggle, and
    // VolumeStep, a step of -100 to 100 percent from the shown level.
    static constexpr std::int32_t MuteToggle = 2;
    static constexpr std::int32_t NoStep = std::numeric_limits<std::int32_t>::min();

    std::int32_t Command = NoCommand;
    std::int32_t MixerNo = NotANumber; // device number
    std::int32_t GroupNo = All;        // destination position
    std::int32_t ControlNo = All;      // connection position
    std::int32_t VolumeLevel = NotRequested;
    std::int32_t MuteRequest = NotRequested;
    std::int32_t SelectRequest = NotRequested;
    std::int32_t VolumeStep = NoStep;
};

// The action words a run takes: those of the usage text, or with
// GAINWRIGHT_ACTIONS=extended also the steps VOLUME:+N% and VOLUME:-N% and
// MUTE:TOGGLE.
enum class TActionWords { Standard, Extended };
struct TActionChoice {
    std::optional<TActionWords> Words;
    std::string Error; // when Words is empty
};
TActionChoice ChooseActions(const char* Variable);
extern TActionWords ActionWords;

extern TCommandRequest CommandRequest;

class TForm1 : public TForm {
public:
    explicit TForm1(TComponent* AOwner) : TForm(AOwner) {}

    // Published.
    TAudioMixer* AudioMixer = nullptr;
    void FormCreate(TObject* Sender);

    // Runs the command of the arguments, writing its output but not its
    // end. True for a GET whose output follows the sound system, which a
    // watch makes again on every change.
    bool RunCommand();

    // Whether the target may be used; a target that names one device opens
    // it.
    bool CheckTarget(int MixerNo, int GroupNo, int ControlNo);
    void PrintReport();
    void RunSet();

protected:
    bool BindPublishedField(const std::string& FieldName, TComponent* Component) override;
    TNotifyEvent PublishedMethod(const std::string& MethodName) override;
    const TFormResource& StoredDescription() const override;

private:
    // The names the records give: of a device, and of a control ("Master
    // Volume" for a group's own line).
    std::string MixerName(int MixerNo) const;
    std::string ControlName(int GroupNo, int ControlNo) const;
    // A control of the open device as the JSON listing shows it: its name,
    // and its description (the key) where Describe asks for it and the mixer
    // service gives one.
    TListedItem ListedControl(int GroupNo, int ControlNo, bool Describe) const;

    // The line ids of the group and of the source (when the target names
    // one) that the checks found at the target's positions: a later open
    // must find the same lines there.
    DWORD CheckedGroupLine = 0;
    DWORD CheckedControlLine = 0;

    // The watch of a GET, where the run was asked to follow changes.
    std::unique_ptr<TWatch> Watch;
};

extern TForm1* Form1;

// Argument parsing.
// How much of the mixer service the command line will read, told to the
// service before the form is created: every device for GET:ALL and for a
// target on a device other than 0.
mixerservice::Reach CommandReach();
// The command (GET or SET) and its target, from the first argument.
void ParseCommand();
void ParseTarget(const std::string& Text);
void ParseAction();
// The words only the extended action words have, from the lower-cased
// second argument.
void ParseExtendedAction(const std::string& Action);
void PrintUsage();
std::int32_t IntOrDefault(const std::string& Text, std::int32_t Default);

// Text helpers shared by the report and the set command.
std::string PadLeft(const std::string& Text, int Width);
std::string LowerCase(std::string Text);

// The volume scale: device values 0 to 65535 against whole percents.
int DevicePercent(std::int32_t DeviceValue);
std::int32_t PercentToDeviceValue(int Percent);
// The percent a step of Step percent leads to from the shown Percent: up to
// 100 at most, down to 0 at least; a level above 100 is never raised, and a
// step down starts from it.
int SteppedPercent(int Percent, int Step);

// One line to standard output, ended by CR LF and flushed at once.
void WriteLine(const std::string& Text);
