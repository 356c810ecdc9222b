#include "AlsaSource.h"

#include "../MixerService.h"
#include "AlsaAccess.h"
#include "AlsaCard.h"
#include "AlsaLibrary.h"
#include "AlsaVolume.h"

#include "../Windowing.h"
#include "../posix/RunDeadline.h"
#include "../tree/BoundedWorker.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace alsa {

namespace {

using Channels = std::vector<snd_mixer_selem_channel_id_t>;

// Errors of a card that is busy for a moment (a driver at work, a plugin's
// interrupted wait): the same call is made again.
bool Transient(int Error) {
    return Error == -EAGAIN || Error == -EINTR;
}

// The tries a call that fails for a moment gets, the pause before the
// second, doubling before each next: 15 ms in all, well within the bound.
constexpr int Tries = 5;
constexpr std::chrono::milliseconds FirstPause{1};

// Call() (an alsa-lib error, or 0 and up), made again while it fails for a
// moment; its last error when it never gets through.
template <class TCall> int Retried(TCall Call) {
    int error = Call();
    std::chrono::milliseconds pause = FirstPause;
    for (int tried = 1; tried < Tries && Transient(error); ++tried, pause *= 2) {
        std::this_thread::sleep_for(pause);
        error = Call();
    }
    return error;
}

// What a reason on standard error says of an alsa-lib error.
std::string Reason(int Error) {
    return std::string("(") + Alsa().snd_strerror(Error) + ")";
}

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

// The dB value or raw value (as Scale is) of one channel, as alsa-lib last
// read it.
long HeldValue(snd_mixer_elem_t* Element, TDirection Direction, const TScale& Scale,
               snd_mixer_selem_channel_id_t Channel) {
    const bool playback = Direction == TDirection::Playback;
    long value = Scale.Min;
    if (Scale.Db)
        playback ? Alsa().snd_mixer_selem_get_playback_dB(Element, Channel, &value)
                 : Alsa().snd_mixer_selem_get_capture_dB(Element, Channel, &value);
    else
        playback ? Alsa().snd_mixer_selem_get_playback_volume(Element, Channel, &value)
                 : Alsa().snd_mixer_selem_get_capture_volume(Element, Channel, &value);
    return value;
}

std::uint32_t ReadVolume(snd_mixer_elem_t* Element, TDirection Direction, const TScale& Scale,
                         snd_mixer_selem_channel_id_t Channel) {
    return MixerUnits(MappedVolume(Scale, HeldValue(Element, Direction, Scale, Channel)));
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

// The channels of an enumerated element, as alsa-lib answers for them; one
// where it names none. (alsa-lib keeps an enumerated element's channels
// with its playback side, whatever its direction: it answers for them
// there, and an error, not 0, for the capture side.)
Channels EnumChannels(snd_mixer_elem_t* Element) {
    Channels channels;
    for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
        const auto channel = static_cast<snd_mixer_selem_channel_id_t>(c);
        if (Alsa().snd_mixer_selem_has_playback_channel(Element, channel) > 0 ||
            Alsa().snd_mixer_selem_has_capture_channel(Element, channel) > 0)
            channels.push_back(channel);
    }
    if (channels.empty())
        channels.push_back(SND_MIXER_SCHN_MONO);
    return channels;
}

// The item of one channel of an enumerated element, read again while the
// card is busy: 0 or an alsa-lib error.
int ReadItem(snd_mixer_elem_t* Element, snd_mixer_selem_channel_id_t Channel, unsigned& Item) {
    return Retried([&] { return Alsa().snd_mixer_selem_get_enum_item(Element, Channel, &Item); });
}

// Reads the item of each channel of an enumerated element into Into; false
// when a read of a channel it has failed, with the error in Error.
bool ReadItems(snd_mixer_elem_t* Element, TElement& Into, int& Error) {
    for (snd_mixer_selem_channel_id_t channel : EnumChannels(Element)) {
        unsigned item = 0;
        if ((Error = ReadItem(Element, channel, item)) < 0)
            return false;
        Into.ChannelItems.push_back(item);
    }
    Into.Item = Into.ChannelItems.front();
    Error = 0;
    return true;
}

// The element as the card has it. A read that fails leaves the element's
// state unknown, with the reason in Problem.
TElement ReadElement(snd_mixer_elem_t* Element, const TReadOnly& ReadOnly, std::string& Problem) {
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
        int error = 0;
        if (!ReadItems(Element, element, error)) {
            element.Known = false;
            element.Item = 0;
            element.ChannelItems.clear();
            Problem = "\"" + LineName(element) + "\" cannot be read " + Reason(error);
        }
        element.EnumWritable = EnumWritable(ReadOnly, element);
    }
    return element;
}

// The errors with which a card refuses a change (a value it does not take,
// an element it does not let change): the refusal says it all. Any other
// error (a device gone, a read that failed) is said on standard error.
bool Refusal(int Error) {
    return Error == -EINVAL || Error == -EPERM || Error == -EACCES || Error == -EBUSY ||
           Error == -ERANGE;
}

// What a write did: 0 or an alsa-lib error and, where the error alone does
// not say what happened (a write that failed partway and left a change, a
// card that changed under it), the account for standard error, which
// follows "the write to "<element>" ".
struct TWritten {
    TWritten(int Failure = 0, std::string Said = {}) : Error(Failure), Account(std::move(Said)) {}

    int Error = 0;
    std::string Account;
    // A level written: the level each channel holds after it, as a look
    // reads it.
    std::vector<std::uint32_t> Levels;
};

tree::TResult Outcome(const TWritten& Written, const std::string& Device,
                      const std::string& Element) {
    if (Written.Error >= 0) {
        tree::TResult confirmed = tree::TResult::Confirmed();
        confirmed.Levels = Written.Levels;
        return confirmed;
    }
    const std::string said =
        "ALSA control device \"" + Device + "\": the write to \"" + Element + "\" ";
    if (!Written.Account.empty())
        return tree::TResult::Refused(said + Written.Account);
    if (Refusal(Written.Error))
        return tree::TResult::Refused();
    return tree::TResult::Refused(said + "failed " + Reason(Written.Error));
}

// The name alsa-lib gives a channel (Front Left, Mono).
std::string ChannelName(snd_mixer_selem_channel_id_t Channel) {
    return Alsa().snd_mixer_selem_channel_name(Channel);
}

// Writes each channel's value in turn (Set(channel, value), an alsa-lib
// error or 0). Where one fails partway, what was written is put back, last
// first, the failed channel too: alsa-lib keeps a value it failed to write
// as the element's and would write it along with the next channel. What
// cannot be put back is said, channel by channel, with Shown(value).
template <class TSet, class TShown>
TWritten ChannelByChannel(const Channels& Of, const std::vector<long>& Values,
                          const std::optional<std::vector<long>>& Before, TSet Set, TShown Shown) {
    std::size_t failed = 0;
    int error = 0;
    for (; failed < Of.size(); ++failed)
        if ((error = Set(Of[failed], Values[failed])) < 0)
            break;
    if (error >= 0)
        return {};
    std::vector<std::size_t> left;
    for (std::size_t c = failed + 1; c-- > 0;) {
        const bool changed = c < failed && (!Before || (*Before)[c] != Values[c]);
        if (Before && Retried([&] { return Set(Of[c], (*Before)[c]); }) >= 0)
            continue;
        if (changed)
            left.push_back(c);
    }
    if (left.empty())
        return {error, {}};
    std::string account = "failed on " + ChannelName(Of[failed]) + " " + Reason(error) +
                          "; left changed, as putting it back failed:";
    for (auto c = left.rbegin(); c != left.rend(); ++c) {
        account +=
            (c == left.rbegin() ? " " : ", ") + ChannelName(Of[*c]) + " at " + Shown(Values[*c]);
        if (Before)
            account += " (was " + Shown((*Before)[*c]) + ")";
    }
    return {error, account};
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
    // Why reading the device failed, when it opened and did not read; why
    // an element could not be read (its state then unknown), otherwise.
    std::vector<std::string> Problems;
    bool Read = false; // the control device opened; its reading may have failed
    // A call on it was given up: it is not called again, not even closed.
    bool GivenUp = false;
    // Why it has nothing open after an opening afresh failed.
    std::string Lost;
    // The mixer's control device, whose events tell of changes, and the
    // kernel's number of its card (-1 for a plugin's).
    snd_ctl_t* Events = nullptr;
    int Number = -1;
    // The descriptors that tell of its events, while the source follows it.
    std::vector<pollfd> Polls;
};

void Close(TOpened& Device) {
    if (Device.Mixer != nullptr)
        Alsa().snd_mixer_close(Device.Mixer);
    Device.Mixer = nullptr;
    Device.Events = nullptr;
    Device.Polls.clear();
}

// Opens the control device Into.Name and reads its simple mixer once; a
// negative alsa-lib error, with nothing left open, when it cannot.
int OpenOnce(TOpened& Into) {
    const std::string& name = Into.Name;
    Into.Card = TCard{};
    Into.Elements.clear();
    Into.Problems.clear();
    Into.Number = -1;
    snd_ctl_t* ctl = nullptr;
    int error = Alsa().snd_ctl_open(&ctl, name.c_str(), 0);
    if (error < 0)
        return error;
    // Events are kept from before the first read on, so that a change made
    // while the elements are read is told too.
    Alsa().snd_ctl_subscribe_events(ctl, 1);
    Into.Read = true;
    Into.Card.Name = name;
    Into.Card.Key = "ctl:" + name;
    snd_ctl_card_info_t* info = nullptr;
    if (Alsa().snd_ctl_card_info_malloc(&info) >= 0) {
        if (Alsa().snd_ctl_card_info(ctl, info) >= 0) {
            Into.Card.Name = Alsa().snd_ctl_card_info_get_name(info);
            Into.Card.Id = Alsa().snd_ctl_card_info_get_id(info);
            if (Alsa().snd_ctl_type(ctl) == SND_CTL_TYPE_HW)
                Into.Number = Alsa().snd_ctl_card_info_get_card(info);
            // The default device and hw:N of the same card are one card.
            Into.Card.Key =
                CardKey(name, Alsa().snd_ctl_type(ctl) == SND_CTL_TYPE_HW, Into.Card.Id);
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
    Into.Events = ctl;
    // Loading reads every element: a read the card fails fails the load.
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
        std::string problem;
        Into.Card.Elements.push_back(ReadElement(element, readOnly, problem));
        Into.Elements.push_back(element);
        if (!problem.empty())
            Into.Problems.push_back(problem);
    }
    return 0;
}

// Opens and reads the control device, again while the card is busy.
int Open(TOpened& Into) {
    Into.Read = false;
    return Retried([&Into] { return OpenOnce(Into); });
}

// What the events a followed device had waiting told.
struct TTold {
    std::optional<tree::TChange> Change; // a value (or a range), or elements added or removed
    // The card went (a shape), or the device cannot tell of changes: it is
    // not followed further.
    bool Ended = false;
};

// Makes the device's events readable without waiting and fills in the
// descriptors that tell of them; false when it has none.
bool Polled(TOpened& Device) {
    Device.Polls.clear();
    if (Device.Events == nullptr || Alsa().snd_ctl_nonblock(Device.Events, 1) < 0)
        return false;
    const int count = Alsa().snd_ctl_poll_descriptors_count(Device.Events);
    if (count <= 0)
        return false;
    Device.Polls.resize(static_cast<std::size_t>(count));
    const int filled = Alsa().snd_ctl_poll_descriptors(Device.Events, Device.Polls.data(),
                                                       static_cast<unsigned>(count));
    Device.Polls.resize(static_cast<std::size_t>(std::max(filled, 0)));
    return !Device.Polls.empty();
}

// Reads the events the device has waiting, a bounded number at a time (the
// loop comes back for the rest), and says what they tell.
TTold ReadEvents(TOpened& Device) {
    constexpr int AtATime = 256;
    TTold told;
    snd_ctl_event_t* event = nullptr;
    if (Device.Events == nullptr || Alsa().snd_ctl_event_malloc(&event) < 0)
        return {{}, true};
    for (int n = 0; n < AtATime; ++n) {
        const int read = Alsa().snd_ctl_read(Device.Events, event);
        if (read == 0 || read == -EAGAIN || read == -EINTR)
            break;
        if (read < 0) {
            // A card unplugged answers every read so; any other error is a
            // device that cannot tell of its changes.
            if (read == -ENODEV || read == -EBADFD || read == -EIO)
                told.Change = tree::TChange::Shape;
            told.Ended = true;
            break;
        }
        if (Alsa().snd_ctl_event_get_type(event) != SND_CTL_EVENT_ELEM)
            continue;
        const unsigned mask = Alsa().snd_ctl_event_elem_get_mask(event);
        if (mask == SND_CTL_EVENT_MASK_REMOVE || (mask & SND_CTL_EVENT_MASK_ADD) != 0)
            told.Change = tree::TChange::Shape;
        else if (!told.Change && mask != 0)
            told.Change = tree::TChange::State;
    }
    Alsa().snd_ctl_event_free(event);
    return told;
}

// Opens the device afresh, for a write that a busy card failed: alsa-lib
// keeps each element's values as it last read them and writes only what
// differs from those, so after a failed read it would take a write for
// done that it never made. The card must have the same elements. Where it
// cannot be opened so, the device is left with nothing open, and what
// happened is returned; empty when it opened.
std::string Reopen(TOpened& Device) {
    Close(Device);
    Device.Elements.assign(Device.Elements.size(), nullptr);
    TOpened fresh;
    fresh.Name = Device.Name;
    fresh.Kernel = Device.Kernel;
    if (const int error = Open(fresh); error < 0)
        return "opening the card afresh to write again failed " + Reason(error);
    bool same = fresh.Card.Elements.size() == Device.Card.Elements.size();
    for (std::size_t e = 0; same && e < fresh.Card.Elements.size(); ++e)
        same = LineName(fresh.Card.Elements[e]) == LineName(Device.Card.Elements[e]);
    if (!same) {
        Close(fresh);
        return "the card opened afresh to write again has other elements (" +
               std::to_string(fresh.Card.Elements.size()) + " where it had " +
               std::to_string(Device.Card.Elements.size()) + "), so nothing more was written";
    }
    Device.Mixer = fresh.Mixer;
    Device.Events = fresh.Events;
    Device.Elements = fresh.Elements;
    return {};
}

// Write(Device), a TWritten, made again on the device opened afresh while
// the card fails it for a moment.
template <class TCall> TWritten Rewritten(TOpened& Device, TCall Write) {
    // An earlier opening afresh failed: the device has nothing left open.
    if (Device.Mixer == nullptr)
        return {-ENODEV, "was not made: " + Device.Lost};
    TWritten written = Write(Device);
    // What an earlier try left changed: a try on the card opened afresh
    // starts from there and puts back only to there.
    std::string left;
    for (int tried = 1; tried < Tries && Transient(written.Error); ++tried) {
        if (!written.Account.empty())
            left = written.Account;
        if (const std::string lost = Reopen(Device); !lost.empty()) {
            Device.Lost = lost;
            return {written.Error,
                    (left.empty() ? "failed " + Reason(written.Error) : left) + "; " + lost};
        }
        written = Write(Device);
    }
    if (written.Error < 0 && !left.empty() && written.Account != left)
        written.Account =
            left + "; on the card opened afresh it " +
            (written.Account.empty() ? "failed " + Reason(written.Error) : written.Account);
    return written;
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

// The raw value each channel of one direction of the element holds, as
// alsa-lib last read it.
std::vector<long> RawHeld(const TOpened& Device, const TTarget& Target) {
    snd_mixer_elem_t* element = Device.Elements[Target.Element];
    const bool playback = Target.Direction == TDirection::Playback;
    std::vector<long> raw;
    for (snd_mixer_selem_channel_id_t channel : ChannelsOf(element, Target.Direction)) {
        long value = 0;
        (playback ? Alsa().snd_mixer_selem_get_playback_volume
                  : Alsa().snd_mixer_selem_get_capture_volume)(element, channel, &value);
        raw.push_back(value);
    }
    return raw;
}

// The raw value of each channel of one direction of the element behind
// Target that setting the line's volume to Level asks for: the step that
// `amixer -M sset` takes for it.
std::vector<long> RawLevels(const TOpened& Device, const TTarget& Target,
                            const std::vector<std::uint32_t>& Volume, std::uint32_t Level) {
    // A step of 0 keeps the step each channel holds: mapped there and back,
    // a level need not come back exactly, and rounding that way would move.
    const std::optional<int> step = mixerservice::LevelStep();
    if (step == 0)
        return RawHeld(Device, Target);
    snd_mixer_elem_t* element = Device.Elements[Target.Element];
    const bool playback = Target.Direction == TDirection::Playback;
    const std::size_t channels = ChannelsOf(element, Target.Direction).size();
    const TScale scale = ScaleOf(element, Target.Direction);
    std::vector<std::uint32_t> levels = tree::ScaledTo(Volume, Level);
    // A line read with no channel volumes still sets every channel.
    levels.resize(channels, Level);
    // A step goes from each channel's own exact level, as `amixer -M sset
    // <element> N%+` (or N%-) does, to the element's next step that way.
    const int rounding = step ? (*step < 0 ? -1 : 1) : 0;
    const Channels ids = ChannelsOf(element, Target.Direction);
    std::vector<long> raw;
    for (std::size_t c = 0; c < channels; ++c) {
        double fraction = MappedVolumeOf(levels[c]);
        if (step)
            fraction = MappedVolume(scale, HeldValue(element, Target.Direction, scale, ids[c])) +
                       *step / 100.0;
        long value = ScaleValue(scale, fraction, rounding);
        // The step nearest to the dB value, as a write of it takes.
        if (scale.Db)
            (playback
                 ? Alsa().snd_mixer_selem_ask_playback_dB_vol
                 : Alsa().snd_mixer_selem_ask_capture_dB_vol)(element, value, rounding, &value);
        raw.push_back(value);
    }
    return raw;
}

// The name of the element a write to Target goes to.
std::string TargetName(const TOpened& Device, const TTarget& Target) {
    return LineName(
        Device.Card
            .Elements[Target.Select == TTarget::TSelect::EnumItem ? Target.Enum : Target.Element]);
}

// Sets every channel of one direction of the element behind Target to the
// line's volume scaled to Level.
TWritten WriteLevel(const TOpened& Device, const TTarget& Target,
                    const std::vector<std::uint32_t>& Volume, std::uint32_t Level) {
    snd_mixer_elem_t* element = Device.Elements[Target.Element];
    const bool playback = Target.Direction == TDirection::Playback;
    const Channels channels = ChannelsOf(element, Target.Direction);
    TWritten written = ChannelByChannel(
        channels, RawLevels(Device, Target, Volume, Level), RawHeld(Device, Target),
        [element, playback](snd_mixer_selem_channel_id_t Channel, long Value) {
            return (playback ? Alsa().snd_mixer_selem_set_playback_volume
                             : Alsa().snd_mixer_selem_set_capture_volume)(element, Channel, Value);
        },
        [](long Value) { return "step " + std::to_string(Value); });
    // alsa-lib holds the raw values written: read as a look reads them,
    // they are the levels the card shows now, which need not be the levels
    // asked for (a step lands on the element's next step).
    if (written.Error >= 0) {
        const TScale scale = ScaleOf(element, Target.Direction);
        for (snd_mixer_selem_channel_id_t channel : channels)
            written.Levels.push_back(ReadVolume(element, Target.Direction, scale, channel));
    }
    return written;
}

TWritten WriteMute(const TOpened& Device, const TTarget& Target, bool Muted) {
    snd_mixer_elem_t* element = Device.Elements[Target.Element];
    const int on = Muted ? 0 : 1;
    return {Target.Direction == TDirection::Playback
                ? Alsa().snd_mixer_selem_set_playback_switch_all(element, on)
                : Alsa().snd_mixer_selem_set_capture_switch_all(element, on),
            {}};
}

// Every channel of the enumerated source takes the item: a channel that
// does not is a refused change, and the channels before it are put back.
// The channels are those alsa-lib answers for, not the listing's, whose
// read of them may have failed.
TWritten ChooseItem(const TOpened& Device, const TTarget& Target) {
    snd_mixer_elem_t* element = Device.Elements[Target.Enum];
    const Channels channels = EnumChannels(element);
    // What each channel holds, to put back; unknown where a read fails.
    std::optional<std::vector<long>> before(std::vector<long>{});
    for (snd_mixer_selem_channel_id_t channel : channels) {
        unsigned item = 0;
        if (ReadItem(element, channel, item) < 0) {
            before.reset();
            break;
        }
        before->push_back(item);
    }
    const std::vector<std::string>& items = Device.Card.Elements[Target.Enum].Items;
    return ChannelByChannel(
        channels, std::vector<long>(channels.size(), Target.Item), before,
        [element](snd_mixer_selem_channel_id_t Channel, long Item) {
            return Alsa().snd_mixer_selem_set_enum_item(element, Channel,
                                                        static_cast<unsigned>(Item));
        },
        [&items](long Item) {
            return Item >= 0 && static_cast<std::size_t>(Item) < items.size()
                       ? "\"" + items[static_cast<std::size_t>(Item)] + "\""
                       : "item " + std::to_string(Item);
        });
}

// -EPERM for a choice the element cannot make (an item taken back).
TWritten WriteChoice(const TOpened& Device, const TTarget& Target, bool Chosen) {
    switch (Target.Select) {
    case TTarget::TSelect::CaptureSwitch:
        // An exclusive switch clears the others of its group as the card
        // does it.
        return {
            Alsa().snd_mixer_selem_set_capture_switch_all(Device.Elements[Target.Element], Chosen),
            {}};
    case TTarget::TSelect::EnumItem:
        return Chosen ? ChooseItem(Device, Target) : TWritten{-EPERM, {}};
    case TTarget::TSelect::None:
        break;
    }
    return {-EPERM, {}};
}

class TAlsaSource : public tree::TSource {
public:
    TAlsaSource(std::vector<TControlDevice> Devices, bool Listed, std::chrono::milliseconds Bound)
        : Devices(std::move(Devices)), Listed(Listed), Worker(Bound) {}

    // The configuration alsa-lib read stays with the library for the rest
    // of the process, as in any ALSA program: freeing it at the run's end
    // would cost the run more than the freeing gives back, and a call given
    // up may still be using it.
    ~TAlsaSource() override {
        CloseAll();
        StopCardWatch();
    }

    bool Look(tree::TTree& Tree, std::string&) override {
        CloseAll();
        Tree.Devices.clear();
        for (const auto& [name, kernel] : Devices) {
            auto device = std::make_shared<TOpened>();
            device->Name = name;
            device->Kernel = kernel;
            auto error = std::make_shared<int>(0);
            const std::string silence = "ALSA control device \"" + name + "\" " + Silence();
            const bool follow = Notify != nullptr;
            if (!OnDevice(device, silence, [error, follow](TOpened& Device) {
                    *error = Open(Device);
                    // A card the kernel is still making (a USB card just
                    // plugged in) gets its id last: it is read again once
                    // it has one, within half a second.
                    for (int wait = 0;
                         *error >= 0 && Device.Number >= 0 && Device.Card.Id.empty() && wait < 25;
                         ++wait) {
                        Close(Device);
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        *error = Open(Device);
                    }
                    if (*error >= 0 && follow)
                        Polled(Device);
                })) {
                mixerservice::Tell(silence);
                continue;
            }
            const std::string said = "ALSA control device \"" + name + "\"";
            // A card that opened and then failed a read is said even where
            // nobody listed it: it is there, and left out.
            if (*error < 0) {
                if (Listed || device->Read)
                    mixerservice::Tell(said +
                                       (device->Read ? " cannot be read " : " cannot be opened ") +
                                       Reason(*error));
                continue;
            }
            for (const std::string& problem : device->Problems)
                mixerservice::Tell(said + ": " + problem);
            TMapped mapped = MapCard(device->Card);
            mapped.Device.Key = DeviceKey(name, device->Card, Listed);
            for (const auto& [key, target] : mapped.Targets)
                Targets.try_emplace(key, device, target);
            Tree.Devices.push_back(std::move(mapped.Device));
            Watch(device);
            Opened.push_back(std::move(device));
        }
        std::vector<TOpenedCard> cards;
        for (const std::shared_ptr<TOpened>& device : Opened)
            cards.push_back({device->Name, &device->Card});
        const std::vector<std::string> names = ListedNames(cards);
        for (std::size_t d = 0; d < Tree.Devices.size(); ++d)
            Tree.Devices[d].Name = names[d];
        return true;
    }

    bool HoldsLevel(const tree::TLine& Line, std::uint32_t Level) override {
        if (!TSource::HoldsLevel(Line, Level))
            return false;
        // The same percent can be more than one raw step (the steps above a
        // muting bottom all show as 0%): the write is left out only where
        // every channel holds the step it would write.
        const TPlaced* placed = ElementTarget(Line.Key);
        if (placed == nullptr)
            return true;
        auto holds = std::make_shared<bool>(false);
        const std::string silence =
            "ALSA control device \"" + placed->first->Name + "\" " + Silence();
        return OnDevice(
                   placed->first, silence,
                   [holds, target = placed->second, volume = Line.Volume, Level](TOpened& Device) {
                       *holds = Device.Mixer != nullptr &&
                                RawHeld(Device, target) == RawLevels(Device, target, volume, Level);
                   }) &&
               *holds;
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

    // Every device's events, and the cards coming and going: /dev/snd's
    // control devices appearing, going, and (for a card not opened, whose
    // device the system makes readable after making it) changing access.
    bool Follow(std::function<void(tree::TChange)> NotifyWith) override {
        Notify = std::move(NotifyWith);
        StartCardWatch();
        for (const std::shared_ptr<TOpened>& device : Opened) {
            const std::string silence = "ALSA control device \"" + device->Name + "\" " + Silence();
            if (OnDevice(device, silence, [](TOpened& Device) { Polled(Device); }))
                Watch(device);
        }
        return true;
    }

    // The next look opens every device afresh, and (where no list names
    // them) finds the cards there are now.
    void Renew() override {
        CloseAll();
        if (!Listed)
            Devices = LoadConfiguration(std::nullopt, Worker.BoundTime());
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

    // Call(Device), an alsa-lib error or 0, made on the device (again on
    // the device opened afresh while the card is busy) and its outcome.
    template <class TCall> tree::TResult Write(const TPlaced& Placed, TCall Call) {
        const std::shared_ptr<TOpened>& device = Placed.first;
        const std::string silence = "ALSA control device \"" + device->Name + "\" " + Silence();
        if (device->GivenUp)
            return tree::TResult::Refused(silence);
        const std::string unknown = silence + "; the change may still take effect";
        auto result = std::make_shared<tree::TResult>();
        if (OnDevice(device, unknown,
                     [result, Call, element = TargetName(*device, Placed.second)](TOpened& Device) {
                         *result = Outcome(Rewritten(Device, Call), Device.Name, element);
                     }))
            return *result;
        return tree::TResult::Refused(unknown);
    }

    // Closes every device opened: a kernel one here, the others in one call
    // on the worker, within the bound. The run's only device is closed here
    // under a deadline: its output is out, so the run ends as it would.
    void CloseAll() {
        for (const std::shared_ptr<TOpened>& device : Opened)
            Unwatch(*device);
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

    // Has the loop call Told for the device's events, while the source
    // follows.
    void Watch(const std::shared_ptr<TOpened>& Device) {
        if (Notify == nullptr)
            return;
        for (const pollfd& poll : Device->Polls)
            windowing::WatchDescriptor(poll.fd, poll.events, [this, Device] { Told(Device); });
    }

    // Before its descriptors close: the loop never waits on a closed one.
    static void Unwatch(TOpened& Device) {
        for (const pollfd& poll : Device.Polls)
            windowing::UnwatchDescriptor(poll.fd);
        Device.Polls.clear();
    }

    // On the loop's thread: the device's events are read (bounded, as any
    // call on a device that can hang) and told.
    void Told(const std::shared_ptr<TOpened>& Device) {
        auto told = std::make_shared<TTold>();
        const std::string silence = "ALSA control device \"" + Device->Name + "\" " + Silence();
        if (!OnDevice(Device, silence, [told](TOpened& Of) { *told = ReadEvents(Of); })) {
            // Given up: the device is left out of the next look, so that is
            // a change of shape.
            told->Change = tree::TChange::Shape;
            told->Ended = true;
        }
        if (told->Ended)
            Unwatch(*Device);
        if (told->Change)
            Notify(*told->Change);
    }

    // The cards coming and going: inotify on /dev/snd, or, while there is
    // no /dev/snd (no card yet), on /dev for its coming.
    void StartCardWatch() {
        if (Inotify >= 0)
            return;
        Inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (Inotify < 0)
            return;
        WatchSoundFolder();
        windowing::WatchDescriptor(Inotify, POLLIN, [this] { CardsChanged(); });
    }

    void WatchSoundFolder() {
        SoundFolder = inotify_add_watch(Inotify, "/dev/snd", IN_CREATE | IN_DELETE | IN_ATTRIB);
        if (SoundFolder >= 0 && DevFolder >= 0) {
            inotify_rm_watch(Inotify, DevFolder);
            DevFolder = -1;
        } else if (SoundFolder < 0 && DevFolder < 0) {
            DevFolder = inotify_add_watch(Inotify, "/dev", IN_CREATE);
        }
    }

    void StopCardWatch() {
        if (Inotify < 0)
            return;
        windowing::UnwatchDescriptor(Inotify);
        close(Inotify);
        Inotify = -1;
    }

    // A control device (controlC<N>) came or went: a change of shape.
    void CardsChanged() {
        alignas(inotify_event) char buffer[4096];
        bool changed = false;
        ssize_t length = 0;
        while ((length = read(Inotify, buffer, sizeof buffer)) > 0)
            for (ssize_t at = 0; at < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                const std::string name = event->len > 0 ? event->name : "";
                if (event->wd == DevFolder) {
                    if (name == "snd") {
                        WatchSoundFolder();
                        changed = true;
                    }
                    continue;
                }
                if ((event->mask & IN_IGNORED) != 0 && event->wd == SoundFolder) {
                    // /dev/snd itself went: wait for it to come again.
                    SoundFolder = -1;
                    WatchSoundFolder();
                    changed = true;
                    continue;
                }
                if (name.rfind("controlC", 0) != 0)
                    continue;
                changed = changed || (event->mask & (IN_CREATE | IN_DELETE)) != 0 ||
                          ((event->mask & IN_ATTRIB) != 0 && !OpenedCard(name));
            }
        if (changed)
            Notify(tree::TChange::Shape);
    }

    // Whether the card of the control device controlC<N> is open.
    bool OpenedCard(const std::string& Control) const {
        const std::string number = Control.substr(std::strlen("controlC"));
        for (const std::shared_ptr<TOpened>& device : Opened)
            if (device->Number >= 0 && std::to_string(device->Number) == number)
                return true;
        return false;
    }

    std::vector<TControlDevice> Devices;
    bool Listed = false; // Devices are the user's list
    std::vector<std::shared_ptr<TOpened>> Opened;
    std::map<std::string, TPlaced> Targets;
    // Where the calls into any device but a kernel one are made.
    tree::TBoundedWorker Worker;
    // While following: whom to tell, and the inotify descriptor on the
    // folders (-1 for none) with its watches.
    std::function<void(tree::TChange)> Notify;
    int Inotify = -1;
    int SoundFolder = -1;
    int DevFolder = -1;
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
