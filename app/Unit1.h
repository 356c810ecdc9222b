// The front end: the main form that runs the whole command while it is
// created, the parsing of the two arguments, the checks, the listing report
// and the set command.
#pragma once

#include "mixer/AMixer.h"
#include "platform/Vcl.h"

#include <cstdint>
#include <string>

// The parsed command, held for the run.
struct TCommandRequest {
    std::int32_t Command;       // -1 none, 0 GET, 1 SET
    std::int32_t MixerNo;       // device number; -1 not a number; -2 all
    std::int32_t GroupNo;       // destination position; -2 all
    std::int32_t ControlNo;     // connection position; -1 the group's own line; -2 all
    std::int32_t VolumeLevel;   // 0 to 100; -1 none
    std::int32_t MuteRequest;   // 0 mute on, 1 mute off; -1 none
    std::int32_t SelectRequest; // 0 select; -1 none
};

extern TCommandRequest CommandRequest;

class TForm1 : public TForm {
public:
    explicit TForm1(TComponent* AOwner) : TForm(AOwner) {}

    // Published.
    TAudioMixer* AudioMixer = nullptr;
    void FormCreate(TObject* Sender);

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
    std::string MixerLine(int MixerNo) const;
    std::string ControlHead(int GroupNo, int ControlNo) const;

    // The line ids of the group and of the source (when the target names
    // one) that the checks found at the target's positions: a later open
    // must find the same lines there.
    DWORD CheckedGroupLine = 0;
    DWORD CheckedControlLine = 0;
};

extern TForm1* Form1;

// Argument parsing.
void ParseTarget(const std::string& Text);
void ParseAction();
void PrintUsage();
std::int32_t IntOrDefault(const std::string& Text, std::int32_t Default);

// Text helpers shared by the report and the set command.
std::string PadLeft(const std::string& Text, int Width);
std::string LowerCase(std::string Text);

// The volume scale: device values 0 to 65535 against whole percents.
int DevicePercent(std::int32_t DeviceValue);
std::int32_t PercentToDeviceValue(int Percent);

// One line to standard output, ended by CR LF and flushed at once.
void WriteLine(const std::string& Text);
