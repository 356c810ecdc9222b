// The pulse backend's device tree source: one look at the server per run,
// writes asked of it object by object. The server is behind TServer, so that
// tests can put a made-up snapshot in its place.
#pragma once

#include "../tree/DeviceTree.h"
#include "PulseModel.h"

#include <functional>
#include <memory>
#include <string>

namespace pulse {

// What the source asks of the server.
class TServer {
public:
    virtual ~TServer() = default;
    // The server's defaults, sinks and sources, in one round trip.
    virtual bool FetchDevices(Snapshot& Server, std::string& Problem) = 0;
    // The streams (sink inputs and source outputs), in one round trip.
    virtual bool FetchStreams(Snapshot& Server, std::string& Problem) = 0;
    // Both, in one round trip where the server can.
    virtual bool FetchEverything(Snapshot& Server, std::string& Problem) {
        return FetchDevices(Server, Problem) && FetchStreams(Server, Problem);
    }
    // Asks for the change and waits for the answer.
    virtual tree::TResult Apply(const Change& Wanted) = 0;
    // As TSource's: following the server's changes, and the next fetch a
    // new one.
    virtual bool Follow(std::function<void(tree::TChange)> Notify) {
        (void)Notify;
        return false;
    }
    virtual void Renew() {}
};

class TPulseSource : public tree::TSource {
public:
    explicit TPulseSource(std::unique_ptr<TServer> Server);

    bool Look(tree::TTree& Tree, std::string& Problem) override;
    bool LookWhole(tree::TTree& Tree, std::string& Problem) override;
    bool Complete(tree::TTree& Tree, std::string& Problem) override;
    tree::TResult SetLevel(const tree::TLine& Line, std::uint32_t Level) override;
    tree::TResult SetMute(const tree::TLine& Line, bool Muted) override;
    tree::TResult Choose(const tree::TGroup& Group, const tree::TLine& Item, bool Chosen) override;
    bool Follow(std::function<void(tree::TChange)> Notify) override;
    void Renew() override;

private:
    // The server volumes of an object as last seen or set; null for none.
    std::vector<std::uint32_t>* VolumeOf(ObjectRef Object);
    const Endpoint* EndpointOf(ObjectRef Object) const;

    std::unique_ptr<TServer> Server;
    Snapshot Seen;
};

} // namespace pulse
