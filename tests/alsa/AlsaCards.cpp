/*
 * Builds a private home with made-up and recorded ALSA cards, and turns the text of amixer and of
 * the program's listing into structures a test can compare. CardConfiguration writes the card
 * files and the definitions that name them, TAlsaHome's constructor stores those in .asoundrc, and
 * its other methods run amixer with HOME pointing there. amixer's output passes through
 * ParseControl and ParseChannel into TAmixerControl, while the program's passes through Listed or,
 * as JSON, ListedSides. ExpectListingMatches compares percents and states; UnlistedSides and
 * Omitted deal with which sides of an element are listed at all.
 */
#include "AlsaCards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>

namespace alsatest {

namespace {

void WriteCard(const std::filesystem::path& File, const std::vector<std::string>& Lines) {
    std::string text;
    for (const std::string& line : Lines)
        text += line + "\n";
    testsupport::WriteFile(File, text);
}

// Name and path are pasted in without escaping, so the path must not hold a double quote.
std::string Ctl(const std::string& Name, const std::filesystem::path& File) {
    return "ctl." + Name + " { type gwtest file \"" + File.string() + "\" }\n";
}

// One channel line of amixer, such as
// "  Front Left: Playback 10 [32%] [off] Capture [on]"; a control of no
// direction ("  Front Left: 1 [53%]") counts as playback.
void ParseChannel(const std::string& Text, TAmixerControl& Into) {
    std::istringstream words(Text);
    std::string word;
    TAmixerSide* side = &Into.Playback;
    while (words >> word) {
        if (word == "Playback" || word == "Capture") {
            // A direction word redirects all the words after it. The example above thus gives
            // Playback the raw value 10, 32 percent and a false switch, and Capture nothing but a
            // true switch.
            side = word == "Playback" ? &Into.Playback : &Into.Capture;
        } else if (word == "[on]" || word == "[off]") {
            side->On.push_back(word == "[on]");
        } else if (word.size() > 3 && word.front() == '[' && word.substr(word.size() - 2) == "%]") {
            // stoi stops at the percent sign, so "[32%]" without its bracket reads as 32.
            side->Percent.push_back(std::stoi(word.substr(1)));
        } else if (word.size() > 4 && word.front() == '[' &&
                   word.substr(word.size() - 3) == "dB]") {
            // In the same way stod stops at the "d": "[-12.50dB]" gives -12.5.
            side->Db.push_back(std::stod(word.substr(1)));
        } else if (word.front() != '[') {
            // Bracketed words of other kinds are dropped. Anything else has to be a number, since
            // stol throws on a word without digits.
            side->Raw.push_back(std::stol(word));
        }
    }
}

} // namespace

std::string CardConfiguration(const std::filesystem::path& Dir) {
    // The macro must expand to a quoted string, because it is joined to its neighbours as adjacent
    // literals. This line tells alsa-lib which library implements the type that each definition
    // below uses.
    std::string configuration = "ctl_type.gwtest { lib \"" GW_ALSA_TEST_PLUGIN "\" }\n";
    const std::pair<const char*, const std::vector<std::string>*> cards[] = {
        {"studio", &StudioCard},  {"desk", &DeskCard},   {"laptop", &LaptopCard},
        {"quirks", &QuirksCard},  {"codec", &CodecCard}, {"faulty", &FaultyCard},
        {"headset", &HeadsetCard}};
    for (const auto& [name, lines] : cards) {
        // The device name is also the stem of the card file, which TAlsaHome's constructor relies
        // on to find the file of DefaultCard.
        const std::filesystem::path file = Dir / (std::string(name) + ".card");
        WriteCard(file, *lines);
        configuration += Ctl(name, file);
    }
    for (const TRealCard& card : RealCards) {
        const std::filesystem::path state = Dir / card.File;
        // Several devices share one state file (pch and dgx both use desktop-pch-dgx.state), and
        // copy_file fails on a target that exists. Only the first of them copies, and a further
        // call on the same Dir keeps what was written to the copy.
        if (!std::filesystem::exists(state)) {
            std::filesystem::copy_file(
                std::filesystem::path(GW_FIXTURES) / "alsa-cards" / card.File, state);
            // The copy takes over the fixture's permissions, so one from a read-only source tree
            // would refuse writes. Adding the bit leaves the others as they are.
            std::filesystem::permissions(state, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
        }
        // The block name tells apart the devices that point at the same state file.
        configuration += "ctl." + card.Device + " { type gwtest state \"" + state.string() +
                         "\" card \"" + card.Block + "\" }\n";
    }
    return configuration;
}

// DefaultCard must be a name from CardConfiguration's first table, such as "studio". The devices
// of RealCards have no .card file for the default to refer to.
TAlsaHome::TAlsaHome(const std::string& DefaultCard) : FDir("gainwright-alsa") {
    std::filesystem::create_directory(FDir / "run");
    std::string configuration = CardConfiguration(FDir.Path());
    // The exclamation mark makes ALSA replace its stock definition of the default device instead
    // of merging this one into it.
    if (!DefaultCard.empty())
        configuration += Ctl("!default", FDir / (DefaultCard + ".card"));
    // alsa-lib reads this file from the directory that HOME names, which is why Environment has to
    // go with each run.
    testsupport::WriteFile(FDir / ".asoundrc", configuration);
    // ALSA's configuration asks whether a PulseAudio server runs; the
    // asking must not start one.
    testsupport::WriteFile(FDir / "client.conf", "autospawn = no\n");
}

// Every path here lies inside FDir, so neither the user's own ALSA setup nor a running sound
// server's socket directory is named. The fixed UTF-8 locale keeps output independent of the
// machine's settings, with names beyond ASCII such as RearItem in use.
std::map<std::string, std::string> TAlsaHome::Environment() const {
    return {{"HOME", FDir.Path().string()},
            {"XDG_CONFIG_HOME", (FDir / ".config").string()},
            {"XDG_RUNTIME_DIR", (FDir / "run").string()},
            {"PULSE_CLIENTCONFIG", (FDir / "client.conf").string()},
            {"LC_ALL", "C.UTF-8"}};
}

namespace {

// The lines of one simple control of amixer's output, after its head line.
TAmixerControl ParseControl(const std::vector<std::string>& Lines) {
    TAmixerControl control;
    for (const std::string& line : Lines) {
        // A line that ends at its colon, such as "  Mono:", has no match here and is passed over
        // below.
        const std::size_t colon = line.find(": ");
        // The prefix is 10 characters long and the closing quote one more: "  Item0: 'Mic'" has
        // 14, so 14 - 11 = 3 characters are taken. This test must come before the filter below,
        // which skips every head starting with "Item".
        if (line.rfind("  Item0: '", 0) == 0) {
            control.Item = line.substr(10, line.size() - 11);
            continue;
        }
        if (line.rfind("  ", 0) != 0 || colon == std::string::npos)
            continue;
        const std::string head = line.substr(2, colon - 2);
        if (head == "Capabilities")
            control.Capabilities = line.substr(colon + 2);
        // The items of an enumerated control's other channels ("Item1")
        // are no levels.
        if (head == "Capabilities" || head == "Limits" || head == "Playback channels" ||
            head == "Capture channels" || head == "Capture exclusive group" || head == "Items" ||
            head.rfind("Item", 0) == 0)
            continue;
        // Only channel lines may get this far. "Limits: Playback 0 - 31", for one, would make
        // ParseChannel throw at the dash.
        ParseChannel(line.substr(colon + 2), control);
    }
    return control;
}

} // namespace

TAmixerControl TAlsaHome::Amixer(const std::string& Device, const std::string& Name,
                                 unsigned Index) const {
    // With -M the percentages follow the mapped scale that alsamixer uses, not the plain share of
    // the raw range.
    const testsupport::ProcessResult result = testsupport::RunProcess(
        GW_AMIXER, {"-D", Device, "-M", "sget", Name + "," + std::to_string(Index)}, Environment());
    // A failed run is recorded without ending the function, as a gtest ASSERT cannot be used where
    // a value is returned. Whatever was printed is still parsed, so the caller may get an empty
    // control.
    EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
    // The "Simple mixer control" head line may stay in, because ParseControl skips lines that are
    // not indented.
    return ParseControl(testsupport::SplitLines(result.Stdout));
}

std::map<std::string, TAmixerControl> TAlsaHome::AmixerAll(const std::string& Device) const {
    const testsupport::ProcessResult result =
        testsupport::RunProcess(GW_AMIXER, {"-D", Device, "-M", "scontents"}, Environment());
    EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
    std::map<std::string, TAmixerControl> controls;
    std::string name;
    std::vector<std::string> lines;
    // Stores the control gathered so far under its name. Before the first head line the name is
    // still empty and nothing is stored; for a name seen twice the first control stays in the map
    // and the test fails.
    const auto flush = [&] {
        if (!name.empty() && !controls.emplace(name, ParseControl(lines)).second)
            ADD_FAILURE() << "amixer shows " << name << " twice on " << Device;
        lines.clear();
    };
    const std::string head = "Simple mixer control '";
    for (const std::string& line : testsupport::SplitLines(result.Stdout)) {
        if (line.rfind(head, 0) != 0) {
            lines.push_back(line);
            continue;
        }
        // A head line ends the control before it, so that one must be stored before name changes.
        flush();
        // Searching from the right keeps a name that itself holds a quote and comma whole. "Simple
        // mixer control 'Mic',1" gives the element Mic and the index 1, hence "Mic 1", while index
        // 0 gives plain "Mic".
        const std::size_t quote = line.rfind("',");
        const std::string element = line.substr(head.size(), quote - head.size());
        const std::string index = line.substr(quote + 2);
        name = index == "0" ? element : element + " " + index;
    }
    // No head line follows the last control, so it has to be stored here.
    flush();
    return controls;
}

void TAlsaHome::AmixerSet(const std::string& Device, const std::string& Name,
                          const std::vector<std::string>& Values, unsigned Index) const {
    std::vector<std::string> arguments = {"-q", "-D",   Device,
                                          "-M", "sset", Name + "," + std::to_string(Index)};
    // amixer takes what follows the control's name as the values to set, so they go last, each as
    // an argument of its own.
    arguments.insert(arguments.end(), Values.begin(), Values.end());
    const testsupport::ProcessResult result =
        testsupport::RunProcess(GW_AMIXER, arguments, Environment());
    // ASSERT leaves only this method; the calling test runs on unless it checks for a fatal
    // failure itself.
    ASSERT_EQ(result.ExitStatus, 0) << result.Stderr;
}

std::map<std::string, std::string> TAlsaHome::AmixerContents(const std::string& Device) const {
    const testsupport::ProcessResult result =
        testsupport::RunProcess(GW_AMIXER, {"-D", Device, "contents"}, Environment());
    EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
    std::map<std::string, std::string> controls;
    std::string control;
    for (const std::string& line : testsupport::SplitLines(result.Stdout)) {
        // The numid line is kept until the values line of the same control arrives and serves as
        // its key. Lines between them, such as the type, are ignored, and a control without a
        // values line gets no entry.
        if (line.rfind("numid=", 0) == 0)
            control = line;
        else if (line.rfind("  : values=", 0) == 0)
            controls[control] = line.substr(11);
    }
    return controls;
}

std::string Banner() {
    // The parentheses matter: with braces, std::string would take 60 and '-' as a list of two
    // characters.
    return testsupport::CrLfLines(
        {"Gainwright - Copyright (C) 2026 the Gainwright authors", std::string(60, '-')});
}

std::string ControlLine(int Control, const std::string& Name, int Percent,
                        const std::string& State) {
    // One-digit numbers get a space in front so that they are as wide as two-digit ones; -1
    // already fills two columns.
    std::string text = "        [control:" + std::string(Control >= 0 && Control < 10 ? " " : "") +
                       std::to_string(Control) + "] " + Name;
    // The volume starts at column 40. The part up to the name takes 21 columns with a
    // two-character number, which leaves 19 for the name; a longer one is not cut but pushes the
    // volume right. Widths count bytes, so a letter beyond ASCII counts more than once.
    if (text.size() < 40)
        text.resize(40, ' ');
    if (Percent < 0)
        return text + "volume:n/a  " + State;
    // Percent must have at most three digits, as the unsigned subtraction below would wrap on a
    // fourth. 5 is printed as "volume:  5%".
    const std::string percent = std::to_string(Percent);
    return text + "volume:" + std::string(3 - percent.size(), ' ') + percent + "%  " + State;
}

// Reads back the format that ControlLine writes. Mixer and group stand on head lines of their own,
// so they are remembered and copied into each control line that follows.
std::vector<TListed> Listed(const std::string& Output) {
    std::vector<TListed> lines;
    int mixer = -1;
    int group = -1;
    for (std::string line : testsupport::SplitLines(Output)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("[mixer:", 0) == 0) {
            // atoi skips padding blanks and stops at the bracket, so "[mixer: 1]" gives 1. The
            // offsets here and below are the lengths of the prefixes just matched.
            mixer = std::atoi(line.c_str() + 7);
            continue;
        }
        if (line.rfind("    [group:", 0) == 0) {
            group = std::atoi(line.c_str() + 11);
            continue;
        }
        // The last match is used, so a control name containing "volume:" does not cut the line
        // short.
        const std::size_t volume = line.rfind("volume:");
        if (line.rfind("        [control:", 0) != 0 || volume == std::string::npos)
            continue;
        TListed listed;
        listed.Mixer = mixer;
        listed.Group = group;
        listed.Control = std::atoi(line.c_str() + 17);
        const std::size_t name = line.find("] ") + 2;
        listed.Name = line.substr(name, volume - name);
        // Drops the padding up to the volume column. For a name of blanks only, npos + 1 wraps to
        // 0 and everything is erased.
        listed.Name.erase(listed.Name.find_last_not_of(' ') + 1);
        // "volume:n/a  <state>" or "volume:nnn%  <state>".
        const bool none = line.compare(volume + 7, 3, "n/a") == 0;
        listed.Percent = none ? -1 : std::atoi(line.c_str() + volume + 7);
        // Seven characters of "volume:", then "n/a" and two blanks make 12; "nnn%" is one
        // character longer, hence 13.
        listed.State = line.substr(volume + (none ? 12 : 13));
        lines.push_back(listed);
    }
    return lines;
}

namespace {

// The capture source's chosen item, where the card has one as an enumerated
// control.
std::optional<std::string> SourceItem(const std::map<std::string, TAmixerControl>& Controls) {
    // These are exact names, so only a source of index 0 is found; AmixerAll would call the next
    // one "Capture Source 1".
    for (const char* name : {"Capture Source", "Input Source"})
        if (const auto found = Controls.find(name); found != Controls.end())
            return found->second.Item;
    return std::nullopt;
}

} // namespace

void ExpectListingMatches(const std::vector<TListed>& Lines,
                          const std::map<std::string, TAmixerControl>& Controls,
                          const std::string& MainPlayback, const std::string& MainCapture) {
    const std::optional<std::string> item = SourceItem(Controls);
    for (const TListed& line : Lines) {
        SCOPED_TRACE("group " + std::to_string(line.Group) + " " + line.Name);
        // Control -1 marks the group's own line, which stands for a main element instead of naming
        // one. Group 0 is playback, any other group capture.
        const bool own = line.Control == -1;
        const std::string element = !own ? line.Name : line.Group == 0 ? MainPlayback : MainCapture;
        const auto found = Controls.find(element);
        if (own && element.empty()) {
            EXPECT_EQ(line.Percent, -1);
            EXPECT_EQ(line.State, "mute:n/a");
            continue;
        }
        // With an enumerated source, select lines name its items, which need not be elements, so
        // this branch must come before the missing-element failure. On LaptopCard the item Mic has
        // a capture volume to compare, while Internal Mic has none and must show -1. Without such
        // a source, a select line is an element's capture switch and is checked at the end of the
        // loop.
        if (line.State.rfind("select:", 0) == 0 && item) {
            // An item of the enumerated source, with the capture volume of
            // the element of its name where there is one.
            EXPECT_EQ(line.State, *item == line.Name ? "select:on" : "select:off");
            EXPECT_EQ(line.Percent, found == Controls.end() ? -1 : Loudest(found->second.Capture));
            continue;
        }
        if (found == Controls.end()) {
            ADD_FAILURE() << "no such element";
            continue;
        }
        const TAmixerSide& side = line.Group == 0 ? found->second.Playback : found->second.Capture;
        EXPECT_EQ(line.Percent, Loudest(side));
        // The line's own prefix decides whether amixer's switches are put in terms of mute or of
        // select.
        EXPECT_EQ(line.State,
                  line.State.rfind("select:", 0) == 0 ? SelectState(side) : MuteState(side));
    }
}

int PrintedPercent(const std::string& Output) {
    // The line break belongs to the match, so the phrase counts only at the start of a line that
    // is not the output's first. "\r\nSet VOLUME to 40%\r\n" gives 40.
    const std::string head = "\r\nSet VOLUME to ";
    const std::size_t at = Output.find(head);
    if (at == std::string::npos)
        return -1;
    const std::size_t start = at + head.size();
    const std::size_t end = Output.find("%\r\n", start);
    return end == std::string::npos ? -1 : std::stoi(Output.substr(start, end - start));
}

int Loudest(const TAmixerSide& Side) {
    // The empty case comes first because max_element would return end(), which must not be
    // dereferenced.
    return Side.Percent.empty() ? -1 : *std::max_element(Side.Percent.begin(), Side.Percent.end());
}

std::string MuteState(const TAmixerSide& Side) {
    if (Side.On.empty())
        return "mute:n/a";
    // On is true for a channel that sounds, the reverse of mute, so channels {true, false} give
    // "mute:off".
    return std::find(Side.On.begin(), Side.On.end(), true) != Side.On.end() ? "mute:off"
                                                                            : "mute:on";
}

std::string SelectState(const TAmixerSide& Side) {
    // Unlike MuteState this has no "n/a": a side without a switch counts as not selected.
    return std::find(Side.On.begin(), Side.On.end(), true) != Side.On.end() ? "select:on"
                                                                            : "select:off";
}

TAmixerSides SidesOf(const std::string& Capabilities) {
    TAmixerSides sides;
    std::istringstream words(Capabilities);
    std::string word;
    // The "-joined" and "-exclusive" words only qualify a volume or switch and set no flag:
    // "pvolume pvolume-joined cswitch" gives PlaybackVolume and CaptureSwitch. An unknown word
    // records a failure and the loop goes on, so every such word gets reported.
    while (words >> word) {
        if (word == "volume" || word == "pvolume")
            sides.PlaybackVolume = true;
        else if (word == "switch" || word == "pswitch")
            sides.PlaybackSwitch = true;
        else if (word == "cvolume")
            sides.CaptureVolume = true;
        else if (word == "cswitch")
            sides.CaptureSwitch = true;
        else if (word == "enum" || word == "penum" || word == "cenum")
            sides.Enumerated = true;
        else if (word != "volume-joined" && word != "pvolume-joined" && word != "cvolume-joined" &&
                 word != "switch-joined" && word != "pswitch-joined" && word != "cswitch-joined" &&
                 word != "cswitch-exclusive")
            ADD_FAILURE() << "amixer's capability " << word << " (" << Capabilities << ")";
    }
    return sides;
}

namespace {

bool Shown(const nlohmann::json& Line, const char* Key) {
    // contains comes first because at throws for a missing key. A null value means the line shows
    // no such setting.
    return Line.contains(Key) && !Line.at(Key).is_null();
}

} // namespace

std::map<std::string, TListedSides>
ListedSides(const nlohmann::json& Mixer, const std::string& Card,
            const std::map<std::string, TAmixerControl>& Controls) {
    const std::string& card = Card;
    std::map<std::string, TListedSides> elements;
    for (const nlohmann::json& group : Mixer.at("groups")) {
        // Each group starts a fresh set, so the same key may come again in another group.
        std::set<std::string> keys;
        for (const nlohmann::json& line : group.at("controls")) {
            if (line.at("key").is_null())
                continue;
            const std::string key = line.at("key").get<std::string>();
            // The own line and its element's control share a key.
            if (line.at("control") != -1 && !keys.insert(key).second)
                ADD_FAILURE() << "the key " << key << " comes twice in group " << group.at("group");
            // Item keys have no index part, so they are handled before the parsing below, which
            // expects one.
            if (key.rfind(card + "/i/", 0) == 0) {
                for (const char* source : {"Capture Source", "Input Source"})
                    if (Controls.count(source) != 0)
                        elements[source].Items = true;
                // The item's volume is the capture volume of the element
                // of its name.
                if (Shown(line, "volume"))
                    elements[line.at("name").get<std::string>()].CaptureVolume = true;
                continue;
            }
            // Skips the card and "/p/" or "/c/". With the card "hw:CARD=PCH" (11 characters) and
            // the key "hw:CARD=PCH/p/1/Mic", index is 14 and slash 15, which gives the number 1
            // and the element "Mic 1".
            const std::size_t index = card.size() + 3;
            const std::size_t slash = key.find('/', index);
            const std::string direction = key.substr(card.size(), 3);
            if (key.rfind(card + "/", 0) != 0 || slash == std::string::npos ||
                (direction != "/p/" && direction != "/c/")) {
                ADD_FAILURE() << "a line keyed " << key << " on " << card;
                continue;
            }
            const std::string number = key.substr(index, slash - index);
            // The name is built as AmixerAll builds it, so both maps can be looked up by the same
            // key. Everything after the first slash behind the index belongs to the name, further
            // slashes included. The entry is created even if the line shows neither volume nor
            // switch.
            TListedSides& sides =
                elements[key.substr(slash + 1) + (number == "0" ? "" : " " + number)];
            if (direction == "/p/") {
                sides.Playback = true;
                // Flags are only ever added, because a group's own line and its element's control
                // share a key and either may show the setting.
                sides.PlaybackVolume = sides.PlaybackVolume || Shown(line, "volume");
                sides.PlaybackSwitch = sides.PlaybackSwitch || Shown(line, "mute");
            } else {
                sides.Capture = true;
                sides.CaptureVolume = sides.CaptureVolume || Shown(line, "volume");
                sides.CaptureSwitch =
                    sides.CaptureSwitch || Shown(line, "mute") || Shown(line, "select");
            }
        }
    }
    return elements;
}

std::vector<std::string> UnlistedSides(const TAmixerSides& Amixer, const TListedSides& Listed) {
    std::vector<std::string> unlisted;
    // Works one way only: a side that is listed but that amixer lacks is not reported.
    const auto check = [&](bool Has, bool Shown, const char* Side) {
        if (Has && !Shown)
            unlisted.push_back(Side);
    };
    // These words are what a TOmission's Side is compared with, so a change here needs the same
    // change in the omission rows.
    check(Amixer.PlaybackVolume, Listed.PlaybackVolume, "playback volume");
    check(Amixer.PlaybackSwitch, Listed.PlaybackSwitch, "playback switch");
    check(Amixer.CaptureVolume, Listed.CaptureVolume, "capture volume");
    check(Amixer.CaptureSwitch, Listed.CaptureSwitch, "capture switch");
    check(Amixer.Enumerated, Listed.Items, "enumerated");
    return unlisted;
}

namespace {

bool IsCaptureSource(const std::string& Element) {
    // Matching the start of the name also covers further indexes, such as "Input Source 1".
    return Element.rfind("Capture Source", 0) == 0 || Element.rfind("Input Source", 0) == 0;
}

} // namespace

bool Omitted(std::span<const TOmission> Omissions, const std::string& Card,
             const std::string& Element, const std::string& Side) {
    // A row applies when card, element and side all fit, and the first such row decides. The
    // fields are dereferenced, so a row that means "every" needs an empty string, not a null
    // pointer. An element that is named must match exactly: a row for "Mic" does not cover "Mic
    // 1".
    for (const TOmission& omission : Omissions)
        if ((omission.Card == Card || *omission.Card == '\0') &&
            (omission.Element == Element ||
             (*omission.Element == '\0' && !IsCaptureSource(Element))) &&
            omission.Side == Side)
            return true;
    return false;
}

} // namespace alsatest
