#include "EndpointSource.h"

#include "../MixerApi.h"
#include "../Names.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace endpoint {

namespace {

constexpr std::uint32_t MaxValue = tree::FullScale;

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

// The name an endpoint is listed under: its friendly name, else its device
// description, else its ID.
std::string EndpointName(TEndpoint& Endpoint, const std::string& Id) {
    if (std::string name = Endpoint.Name(); !name.empty())
        return name;
    if (std::string description = Endpoint.Description(); !description.empty())
        return description;
    return Id;
}

// The endpoints of a flow as lines, in order; their whole names go into
// Names.
std::vector<tree::TLine> EndpointLines(const std::vector<std::unique_ptr<TEndpoint>>& Endpoints,
                                       std::map<std::string, std::string>& Names) {
    std::vector<tree::TLine> lines;
    for (const std::unique_ptr<TEndpoint>& endpoint : Endpoints) {
        const std::string id = endpoint->Id();
        // Without an ID a write could not find it again.
        if (id.empty())
            continue;
        tree::TLine& line = lines.emplace_back();
        line.Key = EndpointPrefix + id;
        line.StableKey = id;
        line.Name = EndpointName(*endpoint, id);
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

bool EndsWithExe(const std::string& File) {
    static const std::string Exe = ".exe";
    if (File.size() <= Exe.size())
        return false;
    for (std::size_t i = 0; i < Exe.size(); ++i) {
        char c = File[File.size() - Exe.size() + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != Exe[i])
            return false;
    }
    return true;
}

// Whether a session is one this run lists, and the name it is listed under;
// none for a session that is not listed.
std::optional<std::string> SessionName(TAudioSystem& System, TSession& Session) {
    if (Session.State() == TSessionState::Expired)
        return std::nullopt;
    if (Session.IsSystemSounds())
        return "System Sounds";
    const TSessionProcess process = Session.Process();
    if (!process.Given)
        return std::nullopt;
    const TProgram program = System.RunningProgram(process.Id);
    if (program.Look == TProcessLook::Gone)
        return std::nullopt;
    // A process ID that another program has taken since does not count as
    // the session's program, when the identifier says which one it was.
    if (const std::optional<std::string> file = IdentifiedExecutable(Session.Identifier());
        file && !program.Image.empty() && !System.SameFileName(*file, program.Image))
        return std::nullopt;
    if (std::string display = Session.DisplayName(); !display.empty())
        return display;
    if (!program.Description.empty())
        return program.Description;
    if (!program.FileName.empty())
        return program.FileName;
    return "Process " + std::to_string(process.Id);
}

// A name from the platform in a line on standard error: quoted, and shown
// as in the listing, so that it cannot break the line.
std::string Quoted(const std::string& Name) {
    return "\"" + names::Shown(Name) + "\"";
}

std::string SessionsNotListed(const std::string& Device, THresult Failure) {
    return "Windows audio did not list the programs playing on " + Quoted(Device) + " (" +
           DescribeHresult(Failure) + ")";
}

// The outcome of a write, with the platform's refusal said.
tree::TResult Written(THresult Result, const std::string& Name) {
    if (Succeeded(Result))
        return tree::TResult::Confirmed();
    return tree::TResult::Refused("Windows audio refused the change of " + Quoted(Name) + " (" +
                                  DescribeHresult(Result) + ")");
}

bool StartsWith(const std::string& Text, const std::string& Prefix) {
    return Text.compare(0, Prefix.size(), Prefix) == 0;
}

} // namespace

std::optional<std::string> IdentifiedExecutable(const std::string& Identifier) {
    const std::size_t bar = Identifier.find('|');
    if (bar == std::string::npos)
        return std::nullopt;
    const std::size_t end = Identifier.find("%b", bar + 1);
    if (end == std::string::npos)
        return std::nullopt;
    const std::string path = Identifier.substr(bar + 1, end - bar - 1);
    // A full path: the kernel's ("\Device\...") or one with a drive.
    const bool drive = path.size() > 3 && path[1] == ':' && path[2] == '\\';
    if (path.empty() || (path[0] != '\\' && !drive))
        return std::nullopt;
    std::string file = path.substr(path.find_last_of('\\') + 1);
    // A "%b" inside a folder's or the file's own name cuts the path short:
    // what is left is no executable's name.
    if (!EndsWithExe(file))
        return std::nullopt;
    return file;
}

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

// The platform's registrations end with the source, on the thread that made
// them: no notice reaches a run that has let the source go.
TEndpointSource::~TEndpointSource() {
    if (Listener)
        System->Unfollow();
}

bool TEndpointSource::Follow(std::function<void(tree::TChange)> Notify) {
    TListener listener = [Notify = std::move(Notify)](TNotice Notice) {
        switch (Notice) {
        case TNotice::EndpointVolume:
        case TNotice::SessionVolume:
            Notify(tree::TChange::State);
            break;
        case TNotice::EndpointAdded:
        case TNotice::EndpointRemoved:
        case TNotice::EndpointState:
        case TNotice::DefaultEndpoint:
        case TNotice::EndpointName:
        case TNotice::SessionCreated:
        // Active and inactive sessions are listed alike, but a program
        // that ends stops its stream: the next look no longer lists a
        // session whose program has gone.
        case TNotice::SessionState:
        case TNotice::SessionName:
        case TNotice::SessionDisconnected:
            Notify(tree::TChange::Shape);
            break;
        }
    };
    if (!System->Follow(listener))
        return false;
    Listener = std::move(listener);
    return true;
}

void TEndpointSource::Renew() {
    if (Listener)
        System->Follow(Listener);
}

bool TEndpointSource::Look(tree::TTree& Tree, std::string& Problem) {
    Tree.Devices.clear();
    SessionEndpoints.clear();
    Names.clear();
    std::vector<tree::TLine> render, capture;
    for (TFlow flow : {TFlow::Render, TFlow::Capture}) {
        const TListed<TEndpoint> listed = System->ActiveEndpoints(flow);
        if (!Succeeded(listed.Failure)) {
            Problem =
                "Windows audio did not list its devices (" + DescribeHresult(listed.Failure) + ")";
            Names.clear();
            return false;
        }
        (flow == TFlow::Render ? render : capture) = EndpointLines(listed.Items, Names);
    }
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
            device.StableKey = line.StableKey;
            device.Name = line.Name;
            device.Groups.push_back(FlowGroup(flow, {line}, line.Key));
            // Sessions are listed under playback endpoints only.
            device.Complete = flow == TFlow::Capture;
        }
    return true;
}

bool TEndpointSource::Complete(tree::TTree& Tree, std::string& Problem) {
    std::vector<std::string> failures;
    for (tree::TDevice& device : Tree.Devices)
        if (!device.Complete) {
            if (const THresult failure = AddSessions(device); !Succeeded(failure))
                failures.push_back(SessionsNotListed(device.Name, failure));
            device.Complete = true;
        }
    // One line each: the tree says a problem on standard error as a line
    // after "gainwright: ".
    for (const std::string& failure : failures)
        Problem += (Problem.empty() ? "" : "\ngainwright: ") + failure;
    return failures.empty();
}

THresult TEndpointSource::AddSessions(tree::TDevice& Device) {
    const std::string id = Device.Key.substr(EndpointPrefix.size());
    std::unique_ptr<TEndpoint> endpoint = System->ActiveEndpoint(id);
    if (endpoint == nullptr || Device.Groups.empty())
        return 0;
    const TListed<TSession> listed = endpoint->Sessions();
    std::vector<tree::TLine>& lines = Device.Groups.front().Sources;
    for (const std::unique_ptr<TSession>& session : listed.Items) {
        const std::string instance = session->InstanceId();
        if (instance.empty())
            continue;
        std::optional<std::string> name = SessionName(*System, *session);
        if (!name)
            continue;
        tree::TLine& line = lines.emplace_back();
        line.Key = SessionPrefix + instance;
        // Scripts know a program's session by its session identifier, which
        // stays the same from run to run for the program on this device;
        // the instance identifier is new with every session.
        const std::string identifier = session->Identifier();
        line.StableKey = identifier.empty() ? instance : identifier;
        line.Name = std::move(*name);
        ReadInto(line, session->Volume().get());
        SessionEndpoints[line.Key] = id;
        Names[line.Key] = line.Name;
    }
    SortLines(lines);
    return listed.Failure;
}

std::unique_ptr<TVolume> TEndpointSource::FindVolume(const tree::TLine& Line,
                                                     std::string& Problem) {
    const std::string name = NameOf(Line);
    if (StartsWith(Line.Key, EndpointPrefix)) {
        if (std::unique_ptr<TEndpoint> endpoint =
                System->ActiveEndpoint(Line.Key.substr(EndpointPrefix.size())))
            return endpoint->Volume();
        Problem = "the audio device " + Quoted(name) + " is not active any more";
        return nullptr;
    }
    const std::string instance = Line.Key.substr(SessionPrefix.size());
    if (auto place = SessionEndpoints.find(Line.Key); place != SessionEndpoints.end())
        if (std::unique_ptr<TEndpoint> endpoint = System->ActiveEndpoint(place->second)) {
            const TListed<TSession> listed = endpoint->Sessions();
            if (!Succeeded(listed.Failure)) {
                Problem = SessionsNotListed(NameOf(place->second), listed.Failure);
                return nullptr;
            }
            for (const std::unique_ptr<TSession>& session : listed.Items)
                if (session->InstanceId() == instance && session->State() != TSessionState::Expired)
                    return session->Volume();
        }
    Problem = "the audio session " + Quoted(name) + " has ended";
    return nullptr;
}

std::string TEndpointSource::NameOf(const tree::TLine& Line) const {
    const auto known = Names.find(Line.Key);
    return known != Names.end() ? known->second : Line.Name;
}

std::string TEndpointSource::NameOf(const std::string& EndpointId) const {
    const auto known = Names.find(EndpointPrefix + EndpointId);
    return known != Names.end() ? known->second : EndpointId;
}

tree::TResult TEndpointSource::SetLevel(const tree::TLine& Line, std::uint32_t Level) {
    std::string problem;
    std::unique_ptr<TVolume> volume = FindVolume(Line, problem);
    if (volume == nullptr)
        return tree::TResult::Refused(problem);
    return Written(volume->SetLevel(ValueToLevel(Level)), NameOf(Line));
}

tree::TResult TEndpointSource::SetMute(const tree::TLine& Line, bool Muted) {
    std::string problem;
    std::unique_ptr<TVolume> volume = FindVolume(Line, problem);
    if (volume == nullptr)
        return tree::TResult::Refused(problem);
    return Written(volume->SetMute(Muted), NameOf(Line));
}

tree::TResult TEndpointSource::Choose(const tree::TGroup& Group, const tree::TLine& Item,
                                      bool Chosen) {
    (void)Group;
    (void)Item;
    (void)Chosen;
    return tree::TResult::Refused();
}

} // namespace endpoint
