// Times commands side by side, interleaved: round after round, each command
// once, in an order that alternates (A B, then B A), so that a machine whose
// speed drifts during the run (another job starting, a processor's clock)
// weighs on every command alike. Standard output and error of the commands
// go to /dev/null; a command that fails stops the run.
//
//   interleave ROUNDS WARMUP [--prepare COMMAND] COMMAND...
//
// Each COMMAND is one shell word list, split on blanks (a word in single
// quotes keeps its blanks): it is run directly, without a shell. --prepare
// runs before every run of every command, untimed. Prints one line per
// command: its median and fastest wall-clock time in ms, and the median of
// its time against the first command's in the same round (paired, so drift
// cancels).

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The words of Command: split on blanks, except inside single quotes (an
// element name such as 'Audio Output Volume Control' is one word).
std::vector<std::string> Words(const std::string& Command) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool any = false;
    for (const char c : Command) {
        if (c == '\'') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any)
                words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any)
        words.push_back(word);
    return words;
}

// Runs Words with output to /dev/null; its wall-clock time in seconds.
double RunOnce(const std::vector<std::string>& Words) {
    std::vector<char*> argv;
    for (const std::string& word : Words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "interleave: cannot run %s\n", argv[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "interleave: %s failed\n", argv[0]);
        std::exit(1);
    }
    return std::chrono::duration<double>(end - start).count();
}

double Median(std::vector<double> Values) {
    std::sort(Values.begin(), Values.end());
    const std::size_t n = Values.size();
    return n % 2 == 1 ? Values[n / 2] : (Values[n / 2 - 1] + Values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: interleave ROUNDS WARMUP [--prepare COMMAND] COMMAND...\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const int warmup = std::atoi(argv[2]);
    int at = 3;
    std::vector<std::string> prepare;
    if (std::string(argv[at]) == "--prepare" && at + 1 < argc) {
        prepare = Words(argv[at + 1]);
        at += 2;
    }
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> names;
    for (; at < argc; ++at) {
        commands.push_back(Words(argv[at]));
        names.push_back(argv[at]);
    }
    if (commands.empty() || rounds < 1)
        return 2;

    std::vector<std::vector<double>> times(commands.size());
    for (int round = -warmup; round < rounds; ++round) {
        std::vector<double> taken(commands.size());
        for (std::size_t i = 0; i < commands.size(); ++i) {
            // Every other round the other way round.
            const std::size_t which = round % 2 == 0 ? i : commands.size() - 1 - i;
            if (!prepare.empty())
                RunOnce(prepare);
            taken[which] = RunOnce(commands[which]);
        }
        if (round >= 0)
            for (std::size_t i = 0; i < commands.size(); ++i)
                times[i].push_back(taken[i]);
    }
    for (std::size_t i = 0; i < commands.size(); ++i) {
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round)
            ratios.push_back(times[i][round] / times[0][round]);
        std::printf("%s\t%.2f\t%.2f\t%d\t%.3f\n", names[i].c_str(), Median(times[i]) * 1000,
                    *std::min_element(times[i].begin(), times[i].end()) * 1000, rounds,
                    Median(ratios));
    }
    return 0;
}
