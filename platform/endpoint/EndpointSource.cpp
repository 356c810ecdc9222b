#include "EndpointSource.h"

#include "../MixerApi.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace endpoint {

namespace {

constexpr std::uint32_t MaxValue = tree::FullScale;

// The bytes of the records' name fields, one kept for the terminating zero.
// The source cuts names itself, at the code page's character boundaries, so
// that a name fits its field whole.

// The key prefixes keep endpoint and session keys apart.
const std::string EndpointPrefix = "endpoint ";
const std::string SessionPrefix = "session ";

const char* FlowName(TFlow Flow) {
    return Flow == TFlow::Render ? "Playback" : "Recording";
}

// The smallest mixer value the listing shows as Percent: the listing's
// percent of a value v is floor((200 v + 65535) / 131070).
std::uint32_t FirstValueOfPercent(std::uint32_t Percent) {
    if (Percent == 0)
        return 0;
    return static_cast<std::uint32_t>((131070u * Percent - 65535u + 199u) / 200u);
}

std::uint32_t LastValueOfPercent(std::uint32_t Percent) {
    return Percent >= 100 ? MaxValue : FirstValueOfPercent(Percent + 1) - 1;
}

// The volume and mute a line lists, read once.
void ReadInto(tree::TLine& Line, TVolume* Volume) {
    if (Volume == nullptr)
        return;
    float level = 0.0f;
    if (Volume->GetLevel(level))
        Line.Volume = {LevelToValue(level)};
    bool muted = false;
    if (Volume->GetMute(muted))
        Line.Mute = muted;
}

// Lines put in order of their whole names, byte by byte, keys settling
// equal names. (The tree cuts the names to the records' fields.)
void SortLines(std::vector<tree::TLine>& Lines) {
    std::sort(Lines.begin(), Lines.end(), [](const tree::TLine& A, const tree::TLine& B) {
        return std::tie(A.Name, A.Key) < std::tie(B.Name, B.Key);
    });
}

// The active endpoints of a flow as lines, in order; their whole names go
// into Names.
std::vector<tree::TLine> EndpointLines(TAudioSystem& System, TFlow Flow,
                                       std::map<std::string, std::string>& Names) {
    std::vector<tree::TLine> lines;
    for (const std::unique_ptr<TEndpoint>& endpoint : System.ActiveEndpoints(Flow)) {
        const std::string id = endpoint->Id();
        // Without an ID a write could not find it again.
        if (id.empty())
            continue;
        tree::TLine& line = lines.emplace_back();
        line.Key = EndpointPrefix + id;
        line.Name = endpoint->Name();
        Names[line.Key] = line.Name;
        ReadInto(line, endpoint->Volume().get());
    }
    SortLines(lines);
    return lines;
}

// A group whose own line is the endpoint with key Key of Lines (or nothing,
// when none has it), named after the flow.
tree::TGroup FlowGroup(TFlow Flow, const std::vector<tree::TLine>& Lines, const std::string& Key) {
    tree::TGroup group;
    group.Key = Flow == TFlow::Render ? "playback" : "recording";
    auto own = std::find_if(Lines.begin(), Lines.end(),
                            [&Key](const tree::TLine& Line) { return Line.Key == Key; });
    if (own != Lines.end())
        group.Own = *own;
    group.Own.Name = FlowName(Flow);
    return group;
}

std::string LowerAscii(std::string Text) {
    for (char& c : Text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return Text;
}

// Whether a session identifier names the executable at Path. File paths on
// Windows compare without regard to case.
bool NamesExecutable(const std::string& Identifier, const std::string& Path) {
    return !Path.empty() && LowerAscii(Identifier).find(LowerAscii(Path)) != std::string::npos;
}

// The name a session is listed under; none for a session that is not
// listed: one that has expired or whose program no longer runs. A process
// ID that another program has taken since does not count as the session's
// program: its executable is not the one the session names.
std::optional<std::string> SessionName(TAudioSystem& System, TSession& Session) {
    if (Session.State() == TSessionState::Expired)
        return std::nullopt;
    if (Session.IsSystemSounds())
        return "System Sounds";
    const std::uint32_t process = Session.ProcessId();
    if (process == 0)
        return std::nullopt;
    const std::optional<TProgram> program = System.RunningProgram(process);
    if (!program || !NamesExecutable(Session.Identifier(), program->Path))
        return std::nullopt;
    if (std::string display = Session.DisplayName(); !display.empty())
        return display;
    if (!program->Description.empty())
        return program->Description;
    return program->FileName;
}

bool StartsWith(const std::string& Text, const std::string& Prefix) {
    return Text.compare(0, Prefix.size(), Prefix) == 0;
}

} // namespace

std::uint32_t LevelToValue(float Level) {
    // Also takes a NaN as 0.
    if (!(Level > 0.0f))
        return 0;
    if (Level >= 1.0f)
        return MaxValue;
    // Both products are exact in a double: a float has 24 significant bits.
    const double level = Level;
    const auto percent = static_cast<std::uint32_t>(std::lround(level * 100.0));
    const auto nearest = static_cast<std::uint32_t>(std::lround(level * MaxValue));
    return std::clamp(nearest, FirstValueOfPercent(percent), LastValueOfPercent(percent));
}

float ValueToLevel(std::uint32_t Value) {
    return static_cast<float>(static_cast<double>(std::min(Value, MaxValue)) / MaxValue);
}

TEndpointSource::TEndpointSource(std::unique_ptr<TAudioSystem> System)
    : System(std::move(System)) {}

TEndpointSource::~TEndpointSource() = default;

bool TEndpointSource::Look(tree::TTree& Tree, std::string& Problem) {
    (void)Problem;
    Tree.Devices.clear();
    SessionEndpoints.clear();
    Names.clear();
    const std::vector<tree::TLine> render = EndpointLines(*System, TFlow::Render, Names);
    const std::vector<tree::TLine> capture = EndpointLines(*System, TFlow::Capture, Names);
    if (render.empty() && capture.empty())
        return true;

    tree::TDevice& defaults = Tree.Devices.emplace_back();
    defaults.Key = "defaults";
    defaults.Name = "Default Devices";
    for (TFlow flow : {TFlow::Render, TFlow::Capture}) {
        const std::vector<tree::TLine>& lines = flow == TFlow::Render ? render : capture;
        std::string key;
        if (!lines.empty())
            if (std::unique_ptr<TEndpoint> chosen = System->DefaultEndpoint(flow))
                key = EndpointPrefix + chosen->Id();
        tree::TGroup& group = defaults.Groups.emplace_back(FlowGroup(flow, lines, key));
        group.Sources = lines;
    }

    for (TFlow flow : {TFlow::Render, TFlow::Capture})
        for (const tree::TLine& line : flow == TFlow::Render ? render : capture) {
            tree::TDevice& device = Tree.Devices.emplace_back();
            device.Key = line.Key;
            device.Name = line.Name;
            device.Groups.push_back(FlowGroup(flow, {line}, line.Key));
            // Sessions are listed under playback endpoints only.
            device.Complete = flow == TFlow::Capture;
        }
    return true;
}

bool TEndpointSource::Complete(tree::TTree& Tree, std::string& Problem) {
    (void)Problem;
    for (tree::TDevice& device : Tree.Devices)
        if (!device.Complete) {
            AddSessions(device);
            device.Complete = true;
        }
    return true;
}

void TEndpointSource::AddSessions(tree::TDevice& Device) {
    const std::string id = Device.Key.substr(EndpointPrefix.size());
    std::unique_ptr<TEndpoint> endpoint = System->ActiveEndpoint(id);
    if (endpoint == nullptr || Device.Groups.empty())
        return;
    std::vector<tree::TLine>& lines = Device.Groups.front().Sources;
    for (const std::unique_ptr<TSession>& session : endpoint->Sessions()) {
        const std::string instance = session->InstanceId();
        if (instance.empty())
            continue;
        std::optional<std::string> name = SessionName(*System, *session);
        if (!name)
            continue;
        tree::TLine& line = lines.emplace_back();
        line.Key = SessionPrefix + instance;
        line.Name = std::move(*name);
        ReadInto(line, session->Volume().get());
        SessionEndpoints[line.Key] = id;
        Names[line.Key] = line.Name;
    }
    SortLines(lines);
}

std::unique_ptr<TVolume> TEndpointSource::FindVolume(const tree::TLine& Line,
                                                     std::string& Problem) {
    const auto known = Names.find(Line.Key);
    const std::string name = known != Names.end() ? known->second : Line.Name;
    if (StartsWith(Line.Key, EndpointPrefix)) {
        if (std::unique_ptr<TEndpoint> endpoint =
                System->ActiveEndpoint(Line.Key.substr(EndpointPrefix.size())))
            return endpoint->Volume();
        Problem = "the audio device \"" + name + "\" is not active any more";
        return nullptr;
    }
    const std::string instance = Line.Key.substr(SessionPrefix.size());
    if (auto place = SessionEndpoints.find(Line.Key); place != SessionEndpoints.end())
        if (std::unique_ptr<TEndpoint> endpoint = System->ActiveEndpoint(place->second))
            for (const std::unique_ptr<TSession>& session : endpoint->Sessions())
                if (session->InstanceId() == instance && session->State() != TSessionState::Expired)
                    return session->Volume();
    Problem = "the audio session \"" + name + "\" has ended";
    return nullptr;
}

tree::TResult TEndpointSource::SetLevel(const tree::TLine& Line, std::uint32_t Level) {
    std::string problem;
    std::unique_ptr<TVolume> volume = FindVolume(Line, problem);
    if (volume == nullptr)
        return tree::TResult::Refused(problem);
    return volume->SetLevel(ValueToLevel(Level)) ? tree::TResult::Confirmed()
                                                 : tree::TResult::Refused();
}

tree::TResult TEndpointSource::SetMute(const tree::TLine& Line, bool Muted) {
    std::string problem;
    std::unique_ptr<TVolume> volume = FindVolume(Line, problem);
    if (volume == nullptr)
        return tree::TResult::Refused(problem);
    return volume->SetMute(Muted) ? tree::TResult::Confirmed() : tree::TResult::Refused();
}

tree::TResult TEndpointSource::Choose(const tree::TGroup& Group, const tree::TLine& Item,
                                      bool Chosen) {
    (void)Group;
    (void)Item;
    (void)Chosen;
    return tree::TResult::Refused();
}

} // namespace endpoint
