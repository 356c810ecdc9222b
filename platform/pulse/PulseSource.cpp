/*
 * Turns snapshots of the sound server into device trees and sends volume, mute and default changes
 * back to it. The fetches fill Seen, from which the trees are built; Complete adds the streams to
 * a tree that Look has begun. SetLevel and Choose look their object up in Seen, so they need an
 * earlier fetch that saw it, while SetMute needs just the line's key.
 */
#include "PulseSource.h"

namespace pulse {

TPulseSource::TPulseSource(std::unique_ptr<TServer> Server) : Server(std::move(Server)) {}

bool TPulseSource::Look(tree::TTree& Tree, std::string& Problem) {
    if (!Server->FetchDevices(Seen, Problem))
        return false;
    Tree = BuildTree(Seen, false);
    return true;
}

bool TPulseSource::LookWhole(tree::TTree& Tree, std::string& Problem) {
    if (!Server->FetchEverything(Seen, Problem))
        return false;
    Tree = BuildTree(Seen, true);
    return true;
}

bool TPulseSource::Complete(tree::TTree& Tree, std::string& Problem) {
    if (!Server->FetchStreams(Seen, Problem))
        return false;
    AddStreams(Tree, Seen);
    return true;
}

std::vector<std::uint32_t>* TPulseSource::VolumeOf(ObjectRef Object) {
    // Works on any list whose elements have Index and Volume. The pointer leads into Seen itself,
    // so that SetLevel can write through it; it must not be kept across a fetch or Renew.
    const auto find = [&](auto& Objects) -> std::vector<std::uint32_t>* {
        for (auto& object : Objects)
            if (object.Index == Object.Index)
                return &object.Volume;
        return nullptr;
    };
    switch (Object.Kind) {
    case ObjectKind::Sink:
        return find(Seen.Sinks);
    case ObjectKind::Source:
        return find(Seen.Sources);
    case ObjectKind::SinkInput:
        return find(Seen.SinkInputs);
    case ObjectKind::SourceOutput:
        return find(Seen.SourceOutputs);
    }
    return nullptr;
}

const Endpoint* TPulseSource::EndpointOf(ObjectRef Object) const {
    const std::vector<Endpoint>& endpoints =
        Object.Kind == ObjectKind::Sink ? Seen.Sinks : Seen.Sources;
    for (const Endpoint& endpoint : endpoints)
        if (endpoint.Index == Object.Index)
            return &endpoint;
    return nullptr;
}

tree::TResult TPulseSource::SetLevel(const tree::TLine& Line, std::uint32_t Level) {
    Change change;
    std::vector<std::uint32_t>* volume = nullptr;
    // Scaling needs old channel volumes to take the balance from, so an object without them is
    // refused before the server is asked.
    if (!ObjectOf(Line.Key, change.Target) || (volume = VolumeOf(change.Target)) == nullptr ||
        volume->empty())
        return tree::TResult::Refused();
    change.What = Change::Kind::Volume;
    // The balance is kept in the server's own units.
    change.Volume = tree::ScaledTo(*volume, ServerValue(Level));
    const tree::TResult result = Server->Apply(change);
    // The next SetLevel scales from this copy, so it changes only once the server has accepted the
    // new volume.
    if (result.Done)
        *volume = change.Volume;
    return result;
}

tree::TResult TPulseSource::SetMute(const tree::TLine& Line, bool Muted) {
    Change change;
    if (!ObjectOf(Line.Key, change.Target))
        return tree::TResult::Refused();
    change.What = Change::Kind::Mute;
    change.Mute = Muted;
    return Server->Apply(change);
}

tree::TResult TPulseSource::Choose(const tree::TGroup& Group, const tree::TLine& Item,
                                   bool Chosen) {
    ObjectRef object;
    const bool sinks = Group.Key == DefaultSinkGroup;
    // A default can be chosen but not cleared, so Chosen must be true.
    if (!Chosen || (!sinks && Group.Key != DefaultSourceGroup) || !ObjectOf(Item.Key, object))
        return tree::TResult::Refused();
    const Endpoint* endpoint = EndpointOf(object);
    if (endpoint == nullptr)
        return tree::TResult::Refused();
    Change change;
    change.What = Change::Kind::Default;
    change.DefaultKind = object.Kind;
    change.DefaultName = endpoint->Name;
    return Server->Apply(change);
}

bool TPulseSource::Follow(std::function<void(tree::TChange)> Notify) {
    return Server->Follow(std::move(Notify));
}

void TPulseSource::Renew() {
    // With Seen emptied, SetLevel and Choose refuse until the next fetch instead of working from
    // old values.
    Seen = Snapshot{};
    Server->Renew();
}

} // namespace pulse
