#include "AlsaCards.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace alsatest {

namespace {

void WriteCard(const std::filesystem::path& File, const std::vector<std::string>& Lines) {
    std::string text;
    for (const std::string& line : Lines)
        text += line + "\n";
    testsupport::WriteFile(File, text);
}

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
            side = word == "Playback" ? &Into.Playback : &Into.Capture;
        } else if (word == "[on]" || word == "[off]") {
            side->On.push_back(word == "[on]");
        } else if (word.size() > 3 && word.front() == '[' && word.substr(word.size() - 2) == "%]") {
            side->Percent.push_back(std::stoi(word.substr(1)));
        } else if (word.front() != '[') {
            side->Raw.push_back(std::stol(word));
        }
    }
}

} // namespace

std::string CardConfiguration(const std::filesystem::path& Dir) {
    std::string configuration = "ctl_type.gwtest { lib \"" GW_ALSA_TEST_PLUGIN "\" }\n";
    const std::pair<const char*, const std::vector<std::string>*> cards[] = {
        {"studio", &StudioCard}, {"desk", &DeskCard},   {"laptop", &LaptopCard},
        {"quirks", &QuirksCard}, {"codec", &CodecCard}, {"faulty", &FaultyCard}};
    for (const auto& [name, lines] : cards) {
        const std::filesystem::path file = Dir / (std::string(name) + ".card");
        WriteCard(file, *lines);
        configuration += Ctl(name, file);
    }
    for (const TRealCard& card : RealCards) {
        const std::filesystem::path state = Dir / card.File;
        if (!std::filesystem::exists(state)) {
            std::filesystem::copy_file(
                std::filesystem::path(GW_FIXTURES) / "alsa-cards" / card.File, state);
            std::filesystem::permissions(state, std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
        }
        configuration += "ctl." + card.Device + " { type gwtest state \"" + state.string() +
                         "\" card \"" + card.Block + "\" }\n";
    }
    return configuration;
}

TAlsaHome::TAlsaHome(const std::string& DefaultCard) : FDir("gainwright-alsa") {
    std::filesystem::create_directory(FDir / "run");
    std::string configuration = CardConfiguration(FDir.Path());
    if (!DefaultCard.empty())
        configuration += Ctl("!default", FDir / (DefaultCard + ".card"));
    testsupport::WriteFile(FDir / ".asoundrc", configuration);
    // ALSA's configuration asks whether a PulseAudio server runs; the
    // asking must not start one.
    testsupport::WriteFile(FDir / "client.conf", "autospawn = no\n");
}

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
        const std::size_t colon = line.find(": ");
        if (line.rfind("  Item0: '", 0) == 0) {
            control.Item = line.substr(10, line.size() - 11);
            continue;
        }
        if (line.rfind("  ", 0) != 0 || colon == std::string::npos)
            continue;
        const std::string head = line.substr(2, colon - 2);
        if (head == "Capabilities" || head == "Limits" || head == "Playback channels" ||
            head == "Capture channels" || head == "Capture exclusive group" || head == "Items")
            continue;
        ParseChannel(line.substr(colon + 2), control);
    }
    return control;
}

} // namespace

TAmixerControl TAlsaHome::Amixer(const std::string& Device, const std::string& Name,
                                 unsigned Index) const {
    const testsupport::ProcessResult result = testsupport::RunProcess(
        GW_AMIXER, {"-D", Device, "-M", "sget", Name + "," + std::to_string(Index)}, Environment());
    EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
    return ParseControl(testsupport::SplitLines(result.Stdout));
}

std::map<std::string, TAmixerControl> TAlsaHome::AmixerAll(const std::string& Device) const {
    const testsupport::ProcessResult result =
        testsupport::RunProcess(GW_AMIXER, {"-D", Device, "-M", "scontents"}, Environment());
    EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
    std::map<std::string, TAmixerControl> controls;
    std::string name;
    std::vector<std::string> lines;
    const auto flush = [&] {
        if (!name.empty())
            controls[name] = ParseControl(lines);
        lines.clear();
    };
    const std::string head = "Simple mixer control '";
    for (const std::string& line : testsupport::SplitLines(result.Stdout)) {
        if (line.rfind(head, 0) != 0) {
            lines.push_back(line);
            continue;
        }
        flush();
        const std::size_t quote = line.rfind("',");
        const std::string element = line.substr(head.size(), quote - head.size());
        const std::string index = line.substr(quote + 2);
        name = index == "0" ? element : element + " " + index;
    }
    flush();
    return controls;
}

void TAlsaHome::AmixerSet(const std::string& Device, const std::string& Name,
                          const std::vector<std::string>& Values, unsigned Index) const {
    std::vector<std::string> arguments = {"-q", "-D",   Device,
                                          "-M", "sset", Name + "," + std::to_string(Index)};
    arguments.insert(arguments.end(), Values.begin(), Values.end());
    const testsupport::ProcessResult result =
        testsupport::RunProcess(GW_AMIXER, arguments, Environment());
    ASSERT_EQ(result.ExitStatus, 0) << result.Stderr;
}

std::map<std::string, std::string> TAlsaHome::AmixerContents(const std::string& Device) const {
    const testsupport::ProcessResult result =
        testsupport::RunProcess(GW_AMIXER, {"-D", Device, "contents"}, Environment());
    EXPECT_EQ(result.ExitStatus, 0) << result.Stderr;
    std::map<std::string, std::string> controls;
    std::string control;
    for (const std::string& line : testsupport::SplitLines(result.Stdout)) {
        if (line.rfind("numid=", 0) == 0)
            control = line;
        else if (line.rfind("  : values=", 0) == 0)
            controls[control] = line.substr(11);
    }
    return controls;
}

std::string Banner() {
    return testsupport::CrLfLines(
        {"Gainwright - Copyright (C) 2026 the Gainwright authors", std::string(60, '-')});
}

std::string ControlLine(int Control, const std::string& Name, int Percent,
                        const std::string& State) {
    std::string text = "        [control:" + std::string(Control >= 0 && Control < 10 ? " " : "") +
                       std::to_string(Control) + "] " + Name;
    if (text.size() < 40)
        text.resize(40, ' ');
    if (Percent < 0)
        return text + "volume:n/a  " + State;
    const std::string percent = std::to_string(Percent);
    return text + "volume:" + std::string(3 - percent.size(), ' ') + percent + "%  " + State;
}

int Loudest(const TAmixerSide& Side) {
    return Side.Percent.empty() ? -1 : *std::max_element(Side.Percent.begin(), Side.Percent.end());
}

std::string MuteState(const TAmixerSide& Side) {
    if (Side.On.empty())
        return "mute:n/a";
    return std::find(Side.On.begin(), Side.On.end(), true) != Side.On.end() ? "mute:off"
                                                                            : "mute:on";
}

std::string SelectState(const TAmixerSide& Side) {
    return std::find(Side.On.begin(), Side.On.end(), true) != Side.On.end() ? "select:on"
                                                                            : "select:off";
}

} // namespace alsatest
