#include "Unit1.h"

#include "Output.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

TCommandRequest CommandRequest;
TActionWords ActionWords = TActionWords::Standard;
TForm1* Form1 = nullptr;

namespace {

// The form's stored description: what the form designer saved for it. Built
// on first use, once the program runs.
const TFormResource& Form1Resource() {
    static const TFormResource resource = [] {
        TFormResource stored;
        stored.Caption = "Gainwright";
        stored.Left = 200;
        stored.Top = 108;
        stored.Width = 222;
        stored.Height = 70;
        stored.Font = {"MS Sans Serif", -11};
        stored.ProgramIcon = true;
        stored.OnCreate = "FormCreate";
        stored.Components = {{"AudioMixer", "TAudioMixer", {{"MixerId", 0}}}};
        return stored;
    }();
    return resource;
}

const char* const IncorrectIdError = "Error - incorrect mixer, group or control ID";
const char* const NotExpectedError =
    "Error - the target is no longer the control GAINWRIGHT_EXPECT_KEY names";

// The key a SET's target must have, from GAINWRIGHT_EXPECT_KEY; none when
// the variable is unset. Set but empty, it names no control: every key the
// listing shows is a non-empty string.
std::optional<std::string> ExpectedKey() {
    const char* expected = std::getenv("GAINWRIGHT_EXPECT_KEY");
    return expected != nullptr ? std::optional<std::string>(expected) : std::nullopt;
}

std::string NotAvailableError(const char* Action) {
    return std::string("Error - ") + Action + " is not available for this control";
}

const char* const UsageLines[] = {
    "Usage:",
    "",
    "Get all audio mixers, groups and controls information:",
    "Gainwright.exe GET:ALL",
    "",
    "Get info about specified audio mixer, group or control:",
    "Gainwright.exe GET:<MixerId>[:<GroupId>[:<ControlId>]]",
    "",
    "Set volume level for specified audio control:",
    "Gainwright.exe SET:<MixerId>:<GroupId>:<ControlId> VOLUME:<0-100>",
    "",
    "Set mute for specified audio control:",
    "Gainwright.exe SET:<MixerId>:<GroupId>:<ControlId> MUTE:<ON|OFF>",
    "",
    "Select specified audio control:",
    "Gainwright.exe SET:<MixerId>:<GroupId>:<ControlId> SELECT",
};

bool StartsWith(const std::string& Text, const char* Prefix) {
    return Text.rfind(Prefix, 0) == 0;
}

bool IsDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A positive number in the 64-bit significand format of the extended
// floating-point type: Significand × 2^Exponent, the significand normalised
// to its top bit. Done in integers so that the result does not depend on
// what the compiler's long double is.
struct TExtended {
    std::uint64_t Significand;
    int Exponent;
};

// Rounds Value × 2^-Shift to an integer, to nearest, ties to even.
std::uint64_t ShiftRightRounded(std::uint64_t High, std::uint64_t Low, int Shift) {
    if (Shift == 0)
        return Low;
    const std::uint64_t quotient = Shift == 64 ? High : (High << (64 - Shift)) | (Low >> Shift);
    const std::uint64_t remainder = Shift == 64 ? Low : Low & ((std::uint64_t{1} << Shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (Shift - 1);
    if (remainder > half || (remainder == half && (quotient & 1) != 0))
        return quotient + 1;
    return quotient;
}

// Multiplies a normalised value by a small factor and rounds the product to
// 64 significant bits.
TExtended MultiplyRounded(TExtended Value, std::uint32_t Factor) {
    // The 128-bit product from 32-bit halves.
    const std::uint64_t low32 = Value.Significand & 0xFFFFFFFFu;
    const std::uint64_t high32 = Value.Significand >> 32;
    const std::uint64_t lowProduct = low32 * Factor;
    const std::uint64_t highProduct = high32 * Factor + (lowProduct >> 32);
    std::uint64_t high = highProduct >> 32;
    std::uint64_t low = (highProduct << 32) | (lowProduct & 0xFFFFFFFFu);

    const int bits = high != 0 ? 128 - std::countl_zero(high) : 64 - std::countl_zero(low);
    const int shift = bits > 64 ? bits - 64 : 0;
    std::uint64_t significand = ShiftRightRounded(high, low, shift);
    int exponent = Value.Exponent + shift;
    if (shift > 0 && significand == 0) { // the rounding carried out of 64 bits
        significand = std::uint64_t{1} << 63;
        ++exponent;
    }
    while ((significand >> 63) == 0) {
        significand <<= 1;
        --exponent;
    }
    return {significand, exponent};
}

// 0.01 as the nearest extended value: round(2^70 / 100) × 2^-70.
constexpr TExtended OneHundredth() {
    // 2^64 = 25 × q + r with q and r from the largest 64-bit value.
    constexpr std::uint64_t maximum = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t q = maximum / 25;
    std::uint64_t r = maximum % 25 + 1;
    // 2^68 / 25 = 16 q + 16 r / 25.
    std::uint64_t significand = 16 * q + (16 * r) / 25;
    const std::uint64_t remainder = (16 * r) % 25;
    if (2 * remainder > 25)
        ++significand;
    return {significand, -70};
}

} // namespace

// ---------------------------------------------------------------------------
// Text helpers

void WriteLine(const std::string& Text) {
    // Output that cannot be written stops nothing: the command still runs to
    // its end. The lines go out together, where the output says so.
    WriteOutput(Text + "\r\n");
}

std::string PadLeft(const std::string& Text, int Width) {
    if (Width <= 0 || static_cast<int>(Text.size()) >= Width)
        return Text;
    return std::string(static_cast<std::size_t>(Width) - Text.size(), ' ') + Text;
}

std::string LowerCase(std::string Text) {
    for (char& c : Text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return Text;
}

int DevicePercent(std::int32_t DeviceValue) {
    // The whole percent nearest to 100 × value / 65535, that is
    // floor((200 × value + 65535) / 131070); no value lies halfway.
    const std::int64_t numerator = 200 * std::int64_t{DeviceValue} + 65535;
    const std::int64_t denominator = 131070;
    std::int64_t quotient = numerator / denominator;
    if (numerator % denominator != 0 && numerator < 0)
        --quotient;
    return static_cast<int>(quotient);
}

std::int32_t PercentToDeviceValue(int Percent) {
    if (Percent <= 0)
        return 0;
    // Percent × 0.01 × 65535, each product rounded to the extended format,
    // then rounded to an integer, ties to even.
    TExtended fraction = MultiplyRounded(OneHundredth(), static_cast<std::uint32_t>(Percent));
    TExtended value = MultiplyRounded(fraction, 65535);
    if (value.Exponent >= 0)
        return static_cast<std::int32_t>(value.Significand << value.Exponent);
    return static_cast<std::int32_t>(ShiftRightRounded(0, value.Significand, -value.Exponent));
}

int SteppedPercent(int Percent, int Step) {
    if (Step >= 0)
        return Percent >= 100 ? Percent : std::min(100, Percent + Step);
    return std::max(0, Percent + Step);
}

// ---------------------------------------------------------------------------
// Argument parsing

TActionChoice ChooseActions(const char* Variable) {
    const std::string name = Variable != nullptr ? Variable : "";
    if (name.empty())
        return {TActionWords::Standard, {}};
    if (name == "extended")
        return {TActionWords::Extended, {}};
    return {std::nullopt, "GAINWRIGHT_ACTIONS: unknown action words \"" + name +
                              "\" (this program has: extended)"};
}

std::int32_t IntOrDefault(const std::string& Text, std::int32_t Default) {
    std::size_t at = 0;
    while (at < Text.size() && Text[at] == ' ')
        ++at;
    if (at < Text.size() && Text[at] == '$') {
        ++at;
        if (at == Text.size())
            return Default;
        std::uint64_t value = 0;
        for (; at < Text.size(); ++at) {
            const int digit = HexDigitValue(Text[at]);
            if (digit < 0)
                return Default;
            value = value * 16 + static_cast<std::uint64_t>(digit);
            if (value > 0xFFFFFFFFu)
                return Default;
        }
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
    bool negative = false;
    if (at < Text.size() && (Text[at] == '+' || Text[at] == '-')) {
        negative = Text[at] == '-';
        ++at;
    }
    if (at == Text.size())
        return Default;
    std::int64_t value = 0;
    for (; at < Text.size(); ++at) {
        if (!IsDecimalDigit(Text[at]))
            return Default;
        value = value * 10 + (Text[at] - '0');
        if (value > std::numeric_limits<std::int32_t>::max())
            return Default;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

mixerservice::Reach CommandReach() {
    // The form parses the command afresh when it runs.
    const TCommandRequest before = CommandRequest;
    CommandRequest = {};
    ParseCommand();
    const TCommandRequest parsed = CommandRequest;
    CommandRequest = before;
    const bool listsAll =
        parsed.Command == TCommandRequest::GetCommand && parsed.MixerNo == TCommandRequest::All;
    return listsAll || (parsed.Command != TCommandRequest::NoCommand && parsed.MixerNo > 0)
               ? mixerservice::Reach::EveryDevice
               : mixerservice::Reach::FirstDevice;
}

void ParseCommand() {
    const std::string command = LowerCase(ParamStr(1));
    if (StartsWith(command, "get:")) {
        CommandRequest.Command = TCommandRequest::GetCommand;
        ParseTarget(command.substr(4));
    }
    if (StartsWith(command, "set:")) {
        CommandRequest.Command = TCommandRequest::SetCommand;
        ParseTarget(command.substr(4));
    }
}

void ParseTarget(const std::string& Text) {
    if (Text == "all") {
        CommandRequest.MixerNo = TCommandRequest::All;
        return;
    }
    std::string fields[3];
    int field = 1;
    for (char c : Text) {
        if (c == ':') {
            if (++field > 3)
                break;
        } else {
            fields[field - 1] += c;
        }
    }
    CommandRequest.MixerNo = IntOrDefault(fields[0], TCommandRequest::NotANumber);
    CommandRequest.GroupNo = IntOrDefault(fields[1], TCommandRequest::All);
    CommandRequest.ControlNo = IntOrDefault(fields[2], TCommandRequest::All);
}

void ParseAction() {
    if (ParamCount() < 2)
        return;
    const std::string action = LowerCase(ParamStr(2));
    if (action == "select")
        CommandRequest.SelectRequest = TCommandRequest::Select;
    if (action == "mute:on")
        CommandRequest.MuteRequest = TCommandRequest::MuteOn;
    if (action == "mute:off")
        CommandRequest.MuteRequest = TCommandRequest::MuteOff;
    if (StartsWith(action, "volume:"))
        CommandRequest.VolumeLevel = IntOrDefault(action.substr(7), TCommandRequest::NotRequested);
    if (CommandRequest.VolumeLevel > 100 ||
        CommandRequest.VolumeLevel < TCommandRequest::NotRequested)
        CommandRequest.VolumeLevel = TCommandRequest::NotRequested;
    if (ActionWords == TActionWords::Extended)
        ParseExtendedAction(action);
}

void ParseExtendedAction(const std::string& Action) {
    if (Action == "mute:toggle")
        CommandRequest.MuteRequest = TCommandRequest::MuteToggle;
    // volume:+N% and volume:-N%, N from 0 to 100 in the forms of a number
    // without a sign of its own.
    if (!StartsWith(Action, "volume:") || Action.size() < 9 || Action.back() != '%')
        return;
    const char sign = Action[7];
    const std::string number = Action.substr(8, Action.size() - 9);
    if ((sign != '+' && sign != '-') || number.find_first_of("+-") != std::string::npos)
        return;
    const std::int32_t step = IntOrDefault(number, TCommandRequest::NotRequested);
    if (step >= 0 && step <= 100)
        CommandRequest.VolumeStep = sign == '-' ? -step : step;
}

void PrintUsage() {
    Output().Usage(std::vector<std::string>(std::begin(UsageLines), std::end(UsageLines)));
}

// ---------------------------------------------------------------------------
// The form

bool TForm1::BindPublishedField(const std::string& FieldName, TComponent* Component) {
    if (FieldName != "AudioMixer")
        return false;
    AudioMixer = dynamic_cast<TAudioMixer*>(Component);
    return AudioMixer != nullptr;
}

TNotifyEvent TForm1::PublishedMethod(const std::string& MethodName) {
    if (MethodName == "FormCreate")
        return [this](TObject* Sender) { FormCreate(Sender); };
    return nullptr;
}

const TFormResource& TForm1::StoredDescription() const {
    return Form1Resource();
}

void TForm1::FormCreate(TObject*) {
    Output().Begin();
    if (!WatchRequested(std::getenv("GAINWRIGHT_WATCH"))) {
        RunCommand();
        Output().End();
        Application->Terminate();
        return;
    }
    // The first listing is kept, to tell the later ones that differ.
    std::string first;
    bool watch = false;
    {
        TOutputCapture capture;
        watch = RunCommand();
        Output().End();
        first = capture.Text();
    }
    // Following starts before the first listing shows, so that a reader who
    // has seen it may interrupt the watch.
    if (watch)
        Watch = std::make_unique<TWatch>(
            AudioMixer,
            [this] {
                AudioMixer->RenewDevices();
                RenewOutput();
                TOutputCapture capture;
                RunCommand();
                Output().End();
                return capture.Text();
            },
            first, ChooseFormat(std::getenv("GAINWRIGHT_FORMAT")).Format != TOutputFormat::Json);
    WriteOutput(first);
    std::fflush(stdout);
    if (!watch)
        Application->Terminate();
}

bool TForm1::RunCommand() {
    TOutput& output = Output();
    CommandRequest = {};
    // Whether the command is a GET whose output follows the sound system:
    // one that names devices by number, or all of them.
    bool follows = false;
    auto run = [this, &output, &follows] {
        if (ParamCount() == 0) {
            PrintUsage();
            return;
        }
        ParseCommand();

        const TCommandRequest& request = CommandRequest;
        if (request.Command == TCommandRequest::NoCommand) {
            output.Error("Error - <command> must be GET or SET");
            return;
        }
        if (request.MixerNo == TCommandRequest::All &&
            request.Command == TCommandRequest::SetCommand) {
            output.Error("Error - \"ALL\" not allowed in SET command");
            return;
        }
        follows = request.Command == TCommandRequest::GetCommand &&
                  request.MixerNo != TCommandRequest::NotANumber;
        if (!CheckTarget(request.MixerNo, request.GroupNo, request.ControlNo)) {
            output.Error(IncorrectIdError);
            return;
        }
        if (request.Command == TCommandRequest::SetCommand &&
            (request.GroupNo == TCommandRequest::All ||
             request.ControlNo == TCommandRequest::All)) {
            output.Error("Error - you must specify group and control ID for SET command");
            return;
        }
        if (request.Command == TCommandRequest::SetCommand && ParamCount() < 2) {
            output.Error("Error - not enough parameters");
            return;
        }
        ParseAction();
        if (ParamCount() >= 2 && request.VolumeLevel == TCommandRequest::NotRequested &&
            request.MuteRequest == TCommandRequest::NotRequested &&
            request.SelectRequest == TCommandRequest::NotRequested &&
            request.VolumeStep == TCommandRequest::NoStep) {
            output.Error("Error - parameter \"" + ParamStr(2) + "\" is not correct");
            return;
        }
        if (request.Command == TCommandRequest::GetCommand)
            PrintReport();
        else
            RunSet();
    };
    run();
    return follows;
}

bool TForm1::CheckTarget(int MixerNo, int GroupNo, int ControlNo) {
    if (MixerNo == TCommandRequest::NotANumber)
        return false;
    if (MixerNo == TCommandRequest::All)
        return true;
    if (MixerNo < 0 || MixerNo > AudioMixer->MixerCount - 1)
        return false;
    AudioMixer->ChangeMixerId(MixerNo);
    if (GroupNo == TCommandRequest::All)
        return true;
    if (GroupNo < 0 || GroupNo > AudioMixer->Destinations->Count() - 1)
        return false;
    if (ControlNo == TCommandRequest::All)
        return true;
    if (ControlNo < TCommandRequest::OwnLine)
        return false;
    TMixerDestination* destination = AudioMixer->Destinations->GetDestination(GroupNo);
    if (ControlNo > destination->Connections->Count() - 1)
        return false;
    CheckedGroupLine = destination->Data.dwLineID;
    if (ControlNo != TCommandRequest::OwnLine)
        CheckedControlLine = destination->Connections->GetConnection(ControlNo)->Data.dwLineID;
    return true;
}

// ---------------------------------------------------------------------------
// The listing report and the set command

std::string TForm1::MixerName(int MixerNo) const {
    // A device that could not be opened is named from its own capabilities,
    // never from the device open before it.
    if (AudioMixer->MixerId() == MixerNo)
        return FieldText(AudioMixer->MixerCaps.szPname);
    MIXERCAPSA caps{};
    AudioMixer->ReadDeviceCaps(MixerNo, caps);
    return FieldText(caps.szPname);
}

std::string TForm1::ControlName(int GroupNo, int ControlNo) const {
    if (ControlNo == TCommandRequest::OwnLine)
        return "Master Volume";
    TMixerDestination* destination = AudioMixer->Destinations->GetDestination(GroupNo);
    return FieldText(destination->Connections->GetConnection(ControlNo)->Data.szName);
}

namespace {

// The description of a line of the open device, where Describe asks for it
// and the mixer service gives one.
std::optional<MixerDescription> DescribedLine(const TAudioMixer& Mixer, DWORD LineId,
                                              MixerLineRole Role,
                                              bool Describe = Output().ShowsDescriptions()) {
    MixerDescription description;
    if (!Describe || !mixerservice::DescribeLine(reinterpret_cast<HMIXEROBJ>(Mixer.MixerHandle),
                                                 LineId, Role, description))
        return std::nullopt;
    return description;
}

std::optional<MixerDescription> DescribedDevice(int MixerNo) {
    MixerDescription description;
    if (!Output().ShowsDescriptions() ||
        !mixerservice::DescribeDevice(static_cast<UINT>(MixerNo), description))
        return std::nullopt;
    return description;
}

} // namespace

TListedItem TForm1::ListedControl(int GroupNo, int ControlNo, bool Describe) const {
    TMixerDestination* destination = AudioMixer->Destinations->GetDestination(GroupNo);
    const DWORD line = ControlNo == TCommandRequest::OwnLine
                           ? destination->Data.dwLineID
                           : destination->Connections->GetConnection(ControlNo)->Data.dwLineID;
    TListedItem listed{ControlNo, ControlName(GroupNo, ControlNo),
                       DescribedLine(*AudioMixer, line, MixerLineRole::Line, Describe)};
    // Group 0's own line is named as the text names it, its key the object
    // it shows. The own line of a later group, which only scripts are shown,
    // is the destination line itself and keeps that line's own name.
    if (ControlNo == TCommandRequest::OwnLine && GroupNo != 0)
        listed.RecordName = FieldText(destination->Data.szName);
    else if (listed.Described && ControlNo == TCommandRequest::OwnLine)
        listed.Described->Name = listed.RecordName;
    return listed;
}

void TForm1::PrintReport() {
    const TCommandRequest& request = CommandRequest;
    TOutput& output = Output();
    output.BeginListing();
    for (int i = 0; i < AudioMixer->MixerCount; ++i) {
        if (request.MixerNo != TCommandRequest::All && request.MixerNo != i)
            continue;
        AudioMixer->ChangeMixerId(i);
        output.Device({i, MixerName(i), DescribedDevice(i)});
        // A device that could not be opened has no groups of its own.
        const bool opened = AudioMixer->MixerId() == i;

        TMixerDestinations* destinations = AudioMixer->Destinations;
        const int groups = destinations->Count();
        for (int g = 0; g < groups; ++g) {
            if (request.GroupNo != TCommandRequest::All && request.GroupNo != g)
                continue;
            TMixerDestination* destination = destinations->GetDestination(g);
            const DWORD groupLine = destination->Data.dwLineID;
            output.Group({g, FieldText(destination->Data.szName),
                          opened ? DescribedLine(*AudioMixer, groupLine, MixerLineRole::Group)
                                 : std::nullopt});

            const int connections = destination->Connections->Count();
            for (int c = TCommandRequest::OwnLine; c < connections; ++c) {
                if (request.ControlNo != TCommandRequest::All && request.ControlNo != c)
                    continue;
                if (c == TCommandRequest::OwnLine && g != 0 && !output.ListsEveryOwnLine())
                    continue;
                int leftVolume, rightVolume, switchValue;
                bool stereo, noVolume, noSwitch, isSelect;
                AudioMixer->ReadLineState(g, c, leftVolume, rightVolume, switchValue, stereo,
                                          noVolume, noSwitch, isSelect);
                const TListedItem listed =
                    ListedControl(g, c, opened && output.ShowsDescriptions());
                // What a SET of this line would ask of the service (RunSet):
                // a value read from a control the service lets change.
                const bool volumeWritable = leftVolume != -1 && AudioMixer->VolumeWritable(g, c);
                const bool switchWritable =
                    switchValue != -1 && !noSwitch &&
                    (!isSelect || !listed.Described || listed.Described->ItemChoosable);
                output.Control(listed,
                               {leftVolume, switchValue, isSelect, volumeWritable, switchWritable});
            }
        }
    }
}

void TForm1::RunSet() {
    const TCommandRequest& request = CommandRequest;
    TOutput& output = Output();
    const bool stepRequested = request.VolumeStep != TCommandRequest::NoStep;
    const bool toggleRequested = request.MuteRequest == TCommandRequest::MuteToggle;
    TSetRequest set{request.MixerNo, request.GroupNo, request.ControlNo, {}, {}, false, {}, false};
    if (request.VolumeLevel != TCommandRequest::NotRequested)
        set.Volume = request.VolumeLevel;
    else if (stepRequested)
        set.Step = request.VolumeStep;
    else if (toggleRequested)
        set.Toggle = true;
    else if (request.MuteRequest != TCommandRequest::NotRequested)
        set.Mute = request.MuteRequest == TCommandRequest::MuteOn;
    else
        set.Select = true;
    output.BeginSet(set);
    AudioMixer->ChangeMixerId(request.MixerNo);

    // The checks ran against the previous open; the target may be gone now,
    // or another line may stand at its position when a line query failed.
    TMixerDestination* destination = AudioMixer->MixerId() == request.MixerNo
                                         ? AudioMixer->Destinations->GetDestination(request.GroupNo)
                                         : nullptr;
    const TMixerConnection* connection =
        destination != nullptr && request.ControlNo != TCommandRequest::OwnLine
            ? destination->Connections->GetConnection(request.ControlNo)
            : nullptr;
    if (destination == nullptr || destination->Data.dwLineID != CheckedGroupLine ||
        (request.ControlNo != TCommandRequest::OwnLine &&
         (connection == nullptr || connection->Data.dwLineID != CheckedControlLine))) {
        output.Error(IncorrectIdError);
        return;
    }

    // A step or a toggle starts from this read: the state the listing shows.
    int leftVolume, rightVolume, switchValue;
    bool stereo, noVolume, noSwitch, isSelect;
    AudioMixer->ReadLineState(request.GroupNo, request.ControlNo, leftVolume, rightVolume,
                              switchValue, stereo, noVolume, noSwitch, isSelect);

    // A script's guard: the control now at the target's numbers, in the look
    // the write goes to, must be the one its key names.
    const std::optional<std::string> expected = ExpectedKey();
    const TListedItem listed = ListedControl(request.GroupNo, request.ControlNo,
                                             expected.has_value() || output.ShowsDescriptions());
    output.SetTarget(MixerName(request.MixerNo), FieldText(destination->Data.szName),
                     ControlName(request.GroupNo, request.ControlNo), listed);
    if (expected && (!listed.Described || listed.Described->Key.empty() ||
                     listed.Described->Key != *expected)) {
        output.Error(NotExpectedError);
        return;
    }

    // The one action requested, by the word that asks for it.
    const bool volumeRequested = request.VolumeLevel != TCommandRequest::NotRequested;
    const bool muteRequested = request.MuteRequest != TCommandRequest::NotRequested;
    const char* const action = volumeRequested || stepRequested ? "VOLUME"
                               : muteRequested                  ? "MUTE"
                                                                : "SELECT";
    if (volumeRequested) {
        if (leftVolume == -1) {
            output.Error(NotAvailableError(action));
            return;
        }
        leftVolume = PercentToDeviceValue(request.VolumeLevel);
        rightVolume = leftVolume;
        output.SetStep("Set VOLUME to " + std::to_string(request.VolumeLevel) + "%");
    }
    if (stepRequested) {
        if (leftVolume == -1) {
            output.Error(NotAvailableError(action));
            return;
        }
        // Each channel steps from its own percent, so that a stereo line
        // keeps its balance; a channel whose percent stays keeps its value,
        // which the service then leaves as it is.
        const auto step = [&](int& Value) {
            const int shown = DevicePercent(Value);
            const int stepped = SteppedPercent(shown, request.VolumeStep);
            if (stepped != shown)
                Value = PercentToDeviceValue(stepped);
        };
        step(leftVolume);
        if (stereo)
            step(rightVolume);
        else
            rightVolume = leftVolume;
    }
    if (muteRequested) {
        if (isSelect || switchValue == -1) {
            output.Error(NotAvailableError(action));
            return;
        }
        if (toggleRequested)
            switchValue = switchValue != 0 ? 0 : 1;
        else
            switchValue = request.MuteRequest == TCommandRequest::MuteOn ? 1 : 0;
        if (toggleRequested) {
            set.Mute = switchValue != 0;
            output.ResolveSet(set);
        }
        output.SetStep(std::string("Set MUTE to ") + (switchValue != 0 ? "ON" : "OFF"));
    }
    if (request.SelectRequest == TCommandRequest::Select) {
        if (!isSelect) {
            output.Error(NotAvailableError(action));
            return;
        }
        switchValue = 1;
        output.SetStep("Set SELECT to ON");
    }

    // Only the state asked for is written. Writing the other back as read
    // would change a line whose channels differ: a stereo switch on in one
    // channel reads as on, and writing "on" back turns on the other.
    const bool volumeWrite = volumeRequested || stepRequested;
    if (volumeWrite)
        switchValue = -1;
    else
        leftVolume = rightVolume = -1;

    // A step is a step to the mixer service too: one whose levels are a
    // device's own steps takes it from the exact level.
    if (stepRequested)
        mixerservice::SetLevelStep(request.VolumeStep);
    mixerservice::TakeLandedLevel();
    TLineWriteResult written;
    AudioMixer->WriteLineState(request.GroupNo, request.ControlNo, leftVolume, rightVolume,
                               switchValue, &written);
    mixerservice::SetLevelStep(std::nullopt);
    const bool asked = volumeWrite ? written.VolumeWritten : written.SwitchWritten;
    const bool accepted = volumeWrite ? written.VolumeAccepted : written.SwitchAccepted;
    const std::optional<DWORD> landed = mixerservice::TakeLandedLevel();
    // A step's result is the percent the line holds after the write, as a
    // listing shows it: a service whose levels are a device's own steps
    // lands on the step it takes, not on the percent worked out, and says
    // where. A write not made leaves the percent worked out.
    if (stepRequested) {
        const int result = asked && accepted && landed
                               ? DevicePercent(static_cast<std::int32_t>(*landed))
                               : DevicePercent(leftVolume);
        set.Volume = result;
        output.ResolveSet(set);
        output.SetStep("Set VOLUME to " + std::to_string(result) + "%");
    }
    // The read may have found the value in a control that the write cannot
    // use (the first volume control of a line without channels is read past,
    // but it is the one written): then the service was asked nothing.
    if (!asked)
        output.Error(NotAvailableError(action));
    else if (accepted)
        output.SetDone();
    else
        output.Error("Error - the device refused the change");
}
