#include "AlsaSource.h"

#include "../MixerService.h"
#include "AlsaAccess.h"
#include "AlsaCard.h"
#include "AlsaLibrary.h"
#include "AlsaVolume.h"

#include "../posix/RunDeadline.h"
#include "../tree/BoundedWorker.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

namespace alsa {

namespace {

using Channels = std::vector<snd_mixer_selem_channel_id_t>;

// The channels of one direction of an element, in alsa-lib's order.
Channels ChannelsOf(snd_mixer_elem_t* Element, TDirection Direction) {
    const bool playback = Direction == TDirection::Playback;
    if (playback ? Alsa().snd_mixer_selem_is_playback_mono(Element)
                 : Alsa().snd_mixer_selem_is_capture_mono(Element))
        return {SND_MIXER_SCHN_MONO};
    Channels channels;
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
        if (playback ? Alsa().snd_mixer_selem_has_playback_channel(Element, channel)
                     : Alsa().snd_mixer_selem_has_capture_channel(Element, channel))
            channels.push_back(channel);
    }
    return channels;
}

// The scale the element's volume is mapped by: its dB range where it has
// one, else its raw range.
TScale ScaleOf(snd_mixer_elem_t* Element, TDirection Direction) {
    const bool playback = Direction == TDirection::Playback;
    TScale scale;
    if ((playback
             ? Alsa().snd_mixer_selem_get_playback_dB_range(Element, &scale.Min, &scale.Max)
             : Alsa().snd_mixer_selem_get_capture_dB_range(Element, &scale.Min, &scale.Max)) >= 0 &&
        scale.Min < scale.Max) {
        scale.Db = true;
        return scale;
    }
    scale = TScale{};
    if ((playback
             ? Alsa().snd_mixer_selem_get_playback_volume_range(Element, &scale.Min, &scale.Max)
             : Alsa().snd_mixer_selem_get_capture_volume_range(Element, &scale.Min, &scale.Max)) <
        0)
        scale = TScale{};
    return scale;
}

std::uint32_t ReadVolume(snd_mixer_elem_t* Element, TDirection Direction, const TScale& Scale,
                         snd_mixer_selem_channel_id_t Channel) {
    const bool playback = Direction == TDirection::Playback;
    long value = Scale.Min;
    if (Scale.Db)
        playback ? Alsa().snd_mixer_selem_get_playback_dB(Element, Channel, &value)
                 : Alsa().snd_mixer_selem_get_capture_dB(Element, Channel, &value);
    else
        playback ? Alsa().snd_mixer_selem_get_playback_volume(Element, Channel, &value)
                 : Alsa().snd_mixer_selem_get_capture_volume(Element, Channel, &value);
    return MixerUnits(MappedVolume(Scale, value));
}

TSide ReadSide(snd_mixer_elem_t* Element, TDirection Direction) {
    const bool playback = Direction == TDirection::Playback;
    TSide side;
    const Channels channels = ChannelsOf(Element, Direction);
    if (playback ? Alsa().snd_mixer_selem_has_playback_volume(Element)
                 : Alsa().snd_mixer_selem_has_capture_volume(Element)) {
        const TScale scale = ScaleOf(Element, Direction);
        for (snd_mixer_selem_channel_id_t channel : channels)
            side.Volume.push_back(ReadVolume(Element, Direction, scale, channel));
    }
    if (playback ? Alsa().snd_mixer_selem_has_playback_switch(Element)
                 : Alsa().snd_mixer_selem_has_capture_switch(Element)) {
        // The line sounds (or records) while any channel does.
        bool on = false;
        for (snd_mixer_selem_channel_id_t channel : channels) {
            int value = 0;
            if ((playback
                     ? Alsa().snd_mixer_selem_get_playback_switch(Element, channel, &value)
                     : Alsa().snd_mixer_selem_get_capture_switch(Element, channel, &value)) >= 0) {
                on = on || value != 0;
                side.Switches.push_back(value != 0);
            }
        }
        side.Switch = on;
    }
    return side;
}

TElement ReadElement(snd_mixer_elem_t* Element, const TReadOnly& ReadOnly) {
    TElement element;
    element.Name = Alsa().snd_mixer_selem_get_name(Element);
    element.Index = Alsa().snd_mixer_selem_get_index(Element);
    element.Playback = ReadSide(Element, TDirection::Playback);
    element.Capture = ReadSide(Element, TDirection::Capture);
    for (TDirection direction : {TDirection::Playback, TDirection::Capture}) {
        TSide& side = direction == TDirection::Playback ? element.Playback : element.Capture;
        side.VolumeWritable = Writable(ReadOnly, element, direction, "Volume");
        side.SwitchWritable = Writable(ReadOnly, element, direction, "Switch");
    }
    // A volume or switch of no direction (such as Mic Boost) is one control,
    // which alsa-lib offers as both: it is listed once, with playback.
    if (Alsa().snd_mixer_selem_has_common_volume(Element))
        element.Capture.Volume.clear();
    if (Alsa().snd_mixer_selem_has_common_switch(Element))
        element.Capture.Switch.reset();
    element.CaptureExclusive = Alsa().snd_mixer_selem_has_capture_switch_exclusive(Element) != 0;
    if (Alsa().snd_mixer_selem_is_enumerated(Element) &&
        Alsa().snd_mixer_selem_is_enum_capture(Element)) {
        element.CaptureEnum = true;
        const int items = Alsa().snd_mixer_selem_get_enum_items(Element);
        for (int i = 0; i < items; ++i) {
            char name[128] = "";
            Alsa().snd_mixer_selem_get_enum_item_name(Element, static_cast<unsigned>(i),
                                                      sizeof name, name);
            element.Items.emplace_back(name);
        }
        Alsa().snd_mixer_selem_get_enum_item(Element, SND_MIXER_SCHN_MONO, &element.Item);
        // The channels' items, as far as the element has channels.
        unsigned item = 0;
        for (int c = 0; c <= SND_MIXER_SCHN_LAST &&
                        Alsa().snd_mixer_selem_get_enum_item(
                            Element, static_cast<snd_mixer_selem_channel_id_t>(c), &item) >= 0;
             ++c)
            element.ChannelItems.push_back(item);
        element.EnumWritable = EnumWritable(ReadOnly, element);
    }
    return element;
}

// Errors after which the device is no more to be had: said on standard
// error; any other error is the device refusing the change.
tree::TResult Outcome(int Error, const std::string& Device) {
    if (Error >= 0)
        return tree::TResult::Confirmed();
    if (Error == -ENODEV || Error == -EIO || Error == -EBADFD || Error == -ENXIO ||
        Error == -EPIPE || Error == -ECONNREFUSED || Error == -ECONNRESET)
        return tree::TResult::Refused("ALSA control device \"" + Device +
                                      "\": " + Alsa().snd_strerror(Error));
    return tree::TResult::Refused();
}

// One control device, open for the run. Shared with the calls on the
// bounded worker, so that a call given up keeps what it works on.
struct TOpened {
    std::string Name;
    // Of type hw: the kernel answers, and every call is made at once.
    bool Kernel = false;
    snd_mixer_t* Mixer = nullptr;
    TCard Card;
    std::vector<snd_mixer_elem_t*> Elements; // as Card.Elements
    // A call on it was given up: it is not called again, not even closed.
    bool GivenUp = false;
};

void Close(TOpened& Device) {
    if (Device.Mixer != nullptr)
        Alsa().snd_mixer_close(Device.Mixer);
    Device.Mixer = nullptr;
}

// Opens the control device Into.Name and reads its simple mixer; a negative
// alsa-lib error, with nothing left open, when it cannot.
int Open(TOpened& Into) {
    const std::string& name = Into.Name;
    snd_ctl_t* ctl = nullptr;
    int error = Alsa().snd_ctl_open(&ctl, name.c_str(), 0);
    if (error < 0)
        return error;
    Into.Card.Name = name;
    Into.Card.Key = "ctl:" + name;
    snd_ctl_card_info_t* info = nullptr;
    if (Alsa().snd_ctl_card_info_malloc(&info) >= 0) {
        if (Alsa().snd_ctl_card_info(ctl, info) >= 0) {
            Into.Card.Name = Alsa().snd_ctl_card_info_get_name(info);
            // The default device and hw:N of the same card are one card.
            if (Alsa().snd_ctl_type(ctl) == SND_CTL_TYPE_HW)
                Into.Card.Key = "hw:" + std::to_string(Alsa().snd_ctl_card_info_get_card(info));
        }
        Alsa().snd_ctl_card_info_free(info);
    }
    snd_hctl_t* hctl = nullptr;
    if ((error = Alsa().snd_hctl_open_ctl(&hctl, ctl)) < 0) {
        Alsa().snd_ctl_close(ctl);
        return error;
    }
    if ((error = Alsa().snd_mixer_open(&Into.Mixer, 0)) < 0) {
        Alsa().snd_hctl_close(hctl);
        return error;
    }
    // From here the mixer owns the control device: it goes with the mixer.
    if ((error = Alsa().snd_mixer_attach_hctl(Into.Mixer, hctl)) < 0 ||
        (error = Alsa().snd_mixer_selem_register(Into.Mixer, nullptr, nullptr)) < 0 ||
        (error = Alsa().snd_mixer_load(Into.Mixer)) < 0) {
        Close(Into);
        return error;
    }
    const TReadOnly readOnly = ReadOnlyControls(hctl);
    for (snd_mixer_elem_t* element = Alsa().snd_mixer_first_elem(Into.Mixer); element != nullptr;
         element = Alsa().snd_mixer_elem_next(element)) {
        if (Alsa().snd_mixer_elem_get_type(element) != SND_MIXER_ELEM_SIMPLE)
            continue;
        Into.Card.Elements.push_back(ReadElement(element, readOnly));
        Into.Elements.push_back(element);
    }
    return 0;
}

// Whether ALSA's configuration makes the control device Name one of type
// hw, which the kernel answers; any other type (a plugin) may wait without
// end on something else, such as a sound server.
bool KernelDevice(const std::string& Name) {
    snd_config_t* top = nullptr;
    if (Alsa().snd_config_update_ref(&top) < 0)
        return false;
    bool kernel = false;
    snd_config_t* definition = nullptr;
    if (Alsa().snd_config_search_definition(top, "ctl", Name.c_str(), &definition) >= 0) {
        snd_config_t* type = nullptr;
        const char* text = nullptr;
        kernel = Alsa().snd_config_search(definition, "type", &type) >= 0 &&
                 Alsa().snd_config_get_string(type, &text) >= 0 && std::strcmp(text, "hw") == 0;
        Alsa().snd_config_delete(definition);
    }
    Alsa().snd_config_unref(top);
    return kernel;
}

std::vector<std::string> CardDevices() {
    std::vector<std::string> devices{"default"};
    int card = -1;
    while (Alsa().snd_card_next(&card) >= 0 && card >= 0)
        devices.push_back("hw:" + std::to_string(card));
    return devices;
}

// A deadline for a call that nothing else in the run can wait for: once
// Bound has passed, the run ends with Silence on standard error, its output
// ended as the run's format ends it, and status 2.
posix::TRunDeadline EndingDeadline(std::chrono::milliseconds Bound, const std::string& Silence) {
    return posix::TRunDeadline(Bound, "gainwright: " + Silence, 2,
                               mixerservice::RunEndingOutput(Silence));
}

// Sets every channel of one direction of the element behind Target to the
// line's volume scaled to Level.
tree::TResult WriteLevel(const TOpened& Device, const TTarget& Target,
                         const std::vector<std::uint32_t>& Volume, std::uint32_t Level) {
    snd_mixer_elem_t* element = Device.Elements[Target.Element];
    const bool playback = Target.Direction == TDirection::Playback;
    const Channels channels = ChannelsOf(element, Target.Direction);
    const TScale scale = ScaleOf(element, Target.Direction);
    std::vector<std::uint32_t> levels = tree::ScaledTo(Volume, Level);
    // A line read with no channel volumes still sets every channel.
    levels.resize(channels.size(), Level);
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const long value = ScaleValue(scale, MappedVolumeOf(levels[c]));
        const int error =
            scale.Db
                ? (playback ? Alsa().snd_mixer_selem_set_playback_dB(element, channels[c], value, 0)
                            : Alsa().snd_mixer_selem_set_capture_dB(element, channels[c], value, 0))
                : (playback
                       ? Alsa().snd_mixer_selem_set_playback_volume(element, channels[c], value)
                       : Alsa().snd_mixer_selem_set_capture_volume(element, channels[c], value));
        if (error < 0)
            return Outcome(error, Device.Name);
    }
    return tree::TResult::Confirmed();
}

tree::TResult WriteMute(const TOpened& Device, const TTarget& Target, bool Muted) {
    snd_mixer_elem_t* element = Device.Elements[Target.Element];
    const int on = Muted ? 0 : 1;
    return Outcome(Target.Direction == TDirection::Playback
                       ? Alsa().snd_mixer_selem_set_playback_switch_all(element, on)
                       : Alsa().snd_mixer_selem_set_capture_switch_all(element, on),
                   Device.Name);
}

// Every channel of the enumerated source takes the item: a channel that
// does not is a refused change.
tree::TResult ChooseItem(const TOpened& Device, const TTarget& Target) {
    snd_mixer_elem_t* element = Device.Elements[Target.Enum];
    const std::size_t channels = Device.Card.Elements[Target.Enum].ChannelItems.size();
    for (std::size_t c = 0; c < std::max<std::size_t>(channels, 1); ++c) {
        const int error = Alsa().snd_mixer_selem_set_enum_item(
            element, static_cast<snd_mixer_selem_channel_id_t>(c), Target.Item);
        if (error < 0)
            return Outcome(error, Device.Name);
    }
    return tree::TResult::Confirmed();
}

tree::TResult WriteChoice(const TOpened& Device, const TTarget& Target, bool Chosen) {
    switch (Target.Select) {
    case TTarget::TSelect::CaptureSwitch:
        // An exclusive switch clears the others of its group as the card
        // does it.
        return Outcome(
            Alsa().snd_mixer_selem_set_capture_switch_all(Device.Elements[Target.Element], Chosen),
            Device.Name);
    case TTarget::TSelect::EnumItem:
        return Chosen ? ChooseItem(Device, Target) : tree::TResult::Refused();
    case TTarget::TSelect::None:
        break;
    }
    return tree::TResult::Refused();
}

class TAlsaSource : public tree::TSource {
public:
    TAlsaSource(std::vector<TControlDevice> Devices, bool Listed, std::chrono::milliseconds Bound)
        : Devices(std::move(Devices)), Listed(Listed), Worker(Bound) {}

    // The configuration alsa-lib read stays with the library for the rest
    // of the process, as in any ALSA program: freeing it at the run's end
    // would cost the run more than the freeing gives back, and a call given
    // up may still be using it.
    ~TAlsaSource() override { CloseAll(); }

    bool Look(tree::TTree& Tree, std::string&) override {
        CloseAll();
        Tree.Devices.clear();
        for (const auto& [name, kernel] : Devices) {
            auto device = std::make_shared<TOpened>();
            device->Name = name;
            device->Kernel = kernel;
            auto error = std::make_shared<int>(0);
            const std::string silence = "ALSA control device \"" + name + "\" " + Silence();
            if (!OnDevice(device, silence, [error](TOpened& Device) { *error = Open(Device); })) {
                mixerservice::Tell(silence);
                continue;
            }
            if (*error < 0) {
                if (Listed)
                    mixerservice::Tell("ALSA control device \"" + name + "\" cannot be opened (" +
                                       Alsa().snd_strerror(*error) + ")");
                continue;
            }
            TMapped mapped = MapCard(device->Card);
            mapped.Device.Key = name;
            for (const auto& [key, target] : mapped.Targets)
                Targets.try_emplace(key, device, target);
            Tree.Devices.push_back(std::move(mapped.Device));
            Opened.push_back(std::move(device));
        }
        return true;
    }

    tree::TResult SetLevel(const tree::TLine& Line, std::uint32_t Level) override {
        const TPlaced* placed = ElementTarget(Line.Key);
        if (placed == nullptr)
            return tree::TResult::Refused();
        return Write(*placed,
                     [target = placed->second, volume = Line.Volume, Level](const TOpened& Device) {
                         return WriteLevel(Device, target, volume, Level);
                     });
    }

    tree::TResult SetMute(const tree::TLine& Line, bool Muted) override {
        const TPlaced* placed = ElementTarget(Line.Key);
        if (placed == nullptr)
            return tree::TResult::Refused();
        return Write(*placed, [target = placed->second, Muted](const TOpened& Device) {
            return WriteMute(Device, target, Muted);
        });
    }

    tree::TResult Choose(const tree::TGroup&, const tree::TLine& Item, bool Chosen) override {
        const auto found = Targets.find(Item.Key);
        if (found == Targets.end())
            return tree::TResult::Refused();
        return Write(found->second, [target = found->second.second, Chosen](const TOpened& Device) {
            return WriteChoice(Device, target, Chosen);
        });
    }

private:
    // What each line's key stands for, on which opened device.
    using TPlaced = std::pair<std::shared_ptr<TOpened>, TTarget>;

    // Runs Call(*Device): at once for a kernel device; for another, on the
    // worker within the bound, or, where it is the run's only device, at
    // once under a deadline that ends the run with Silence on standard
    // error (there is nothing else to serve, and a run on one thread pays
    // no hand-overs). False when it was given up (or an earlier call on the
    // device was): the device is then never called again.
    template <class TCall>
    bool OnDevice(const std::shared_ptr<TOpened>& Device, const std::string& Silence, TCall Call) {
        if (Device->Kernel) {
            Call(*Device);
            return true;
        }
        if (Alone()) {
            const posix::TRunDeadline deadline = EndingDeadline(Worker.BoundTime(), Silence);
            Call(*Device);
            return true;
        }
        if (Device->GivenUp)
            return false;
        if (Worker.Run([Device, Call]() mutable { Call(*Device); }))
            return true;
        Device->GivenUp = true;
        return false;
    }

    template <class TCall> tree::TResult Write(const TPlaced& Placed, TCall Call) {
        const std::shared_ptr<TOpened>& device = Placed.first;
        const std::string silence = "ALSA control device \"" + device->Name + "\" " + Silence();
        if (device->GivenUp)
            return tree::TResult::Refused(silence);
        const std::string unknown = silence + "; the change may still take effect";
        auto result = std::make_shared<tree::TResult>();
        if (OnDevice(device, unknown, [result, Call](TOpened& Device) { *result = Call(Device); }))
            return *result;
        return tree::TResult::Refused(unknown);
    }

    // Closes every device opened: a kernel one here, the others in one call
    // on the worker, within the bound. The run's only device is closed here
    // under a deadline: its output is out, so the run ends as it would.
    void CloseAll() {
        std::vector<std::shared_ptr<TOpened>> others;
        for (const std::shared_ptr<TOpened>& device : Opened)
            if (device->Kernel) {
                Close(*device);
            } else if (Alone()) {
                // All the output is out: the run ends as it would.
                const posix::TRunDeadline deadline(Worker.BoundTime(),
                                                   "gainwright: ALSA control device \"" +
                                                       device->Name + "\" did not close within " +
                                                       Worker.BoundText(),
                                                   0);
                Close(*device);
            } else if (!device->GivenUp) {
                others.push_back(device);
            }
        Opened.clear();
        Targets.clear();
        if (others.empty())
            return;
        auto closing = std::make_shared<std::atomic<std::size_t>>(0);
        if (!Worker.Run([others, closing] {
                for (const std::shared_ptr<TOpened>& device : others) {
                    Close(*device);
                    ++*closing;
                }
            }))
            mixerservice::Tell("ALSA control device \"" +
                               others[std::min(closing->load(), others.size() - 1)]->Name +
                               "\" did not close within " + Worker.BoundText());
    }

    std::string Silence() const { return "did not answer within " + Worker.BoundText(); }

    // Whether the run has one device, not the kernel's: none that a device
    // left out would hide.
    bool Alone() const { return Devices.size() == 1 && !Devices.front().Kernel; }

    // The target of a line that stands for an element; null for none.
    const TPlaced* ElementTarget(const std::string& Key) const {
        const auto found = Targets.find(Key);
        return found != Targets.end() && found->second.second.HasElement ? &found->second : nullptr;
    }

    std::vector<TControlDevice> Devices;
    bool Listed = false; // Devices are the user's list
    std::vector<std::shared_ptr<TOpened>> Opened;
    std::map<std::string, TPlaced> Targets;
    // Where the calls into any device but a kernel one are made.
    tree::TBoundedWorker Worker;
};

} // namespace

std::vector<std::string> ListedDevices(const std::string& Variable) {
    std::vector<std::string> devices;
    std::size_t start = 0;
    while (start <= Variable.size()) {
        std::size_t end = Variable.find(',', start);
        if (end == std::string::npos)
            end = Variable.size();
        std::string name = Variable.substr(start, end - start);
        const std::size_t first = name.find_first_not_of(" \t");
        const std::size_t last = name.find_last_not_of(" \t");
        name = first == std::string::npos ? "" : name.substr(first, last - first + 1);
        bool known = name.empty();
        for (const std::string& device : devices)
            known = known || device == name;
        if (!known)
            devices.push_back(name);
        start = end + 1;
    }
    return devices;
}

std::unique_ptr<tree::TSource> MakeSource(std::vector<TControlDevice> Devices, bool Listed,
                                          std::chrono::milliseconds Bound) {
    return std::make_unique<TAlsaSource>(std::move(Devices), Listed, Bound);
}

std::vector<TControlDevice> LoadConfiguration(const std::optional<std::vector<std::string>>& Listed,
                                              std::chrono::milliseconds Bound) {
    const std::string silence =
        "the ALSA configuration did not load within " + tree::BoundText(Bound);
    const posix::TRunDeadline deadline = EndingDeadline(Bound, silence);
    // A configuration that cannot be read leaves every device unopened.
    Alsa().snd_config_update();
    std::vector<TControlDevice> devices;
    for (const std::string& name : Listed ? *Listed : CardDevices())
        // The first look-up runs the configuration's hooks, such as the one
        // that asks whether a PulseAudio server runs.
        devices.push_back({name, KernelDevice(name)});
    return devices;
}

} // namespace alsa
