/*
 * Answers whether a card lets a volume, a switch or an enumeration be changed. ReadOnlyControls
 * walks the low-level controls once and keeps the mixer ones that cannot be written; Writable and
 * EnumWritable then only look names up in that set, without calling alsa-lib. A control missing
 * from the set counts as writable, and so does one whose info could not be read.
 */
#include "AlsaAccess.h"

#include "AlsaLibrary.h"

namespace alsa {

// Sees only the elements already loaded into Controls, as it loads none itself: before a load the
// set comes back empty.
TReadOnly ReadOnlyControls(snd_hctl_t* Controls) {
    TReadOnly readOnly;
    snd_ctl_elem_info_t* info = nullptr;
    // Without the info buffer the set stays empty, and everything is then taken as writable.
    if (Alsa().snd_ctl_elem_info_malloc(&info) < 0)
        return readOnly;
    // One info buffer serves the whole walk, so each name has to be copied into the set before the
    // next element overwrites it.
    for (snd_hctl_elem_t* control = Alsa().snd_hctl_first_elem(Controls); control != nullptr;
         control = Alsa().snd_hctl_elem_next(control))
        if (Alsa().snd_hctl_elem_info(control, info) >= 0 &&
            Alsa().snd_ctl_elem_info_get_interface(info) == SND_CTL_ELEM_IFACE_MIXER &&
            !Alsa().snd_ctl_elem_info_is_writable(info))
            readOnly.emplace(Alsa().snd_ctl_elem_info_get_name(info),
                             Alsa().snd_ctl_elem_info_get_index(info));
    Alsa().snd_ctl_elem_info_free(info);
    return readOnly;
}

// For "Mic", index 0, Capture and Kind "Volume", the names looked up are "Mic Capture Volume" and
// "Mic Volume", both with index 0. One of them in the set is enough for false.
bool Writable(const TReadOnly& ReadOnly, const TElement& Element, TDirection Direction,
              const char* Kind) {
    // Most cards have no read-only control: nothing to name and look up.
    if (ReadOnly.empty())
        return true;
    // The blanks on both sides are part of the control's name, since the name and Kind are joined
    // on without any.
    const std::string direction = Direction == TDirection::Playback ? " Playback " : " Capture ";
    for (const std::string& name : {Element.Name + direction + Kind, Element.Name + " " + Kind})
        if (ReadOnly.count({name, Element.Index}) != 0)
            return false;
    return true;
}

// An enumerated element is looked up under its bare name, with no direction or kind added: "Input
// Source" with index 1 matches only that pair.
bool EnumWritable(const TReadOnly& ReadOnly, const TElement& Element) {
    return ReadOnly.count({Element.Name, Element.Index}) == 0;
}

} // namespace alsa
