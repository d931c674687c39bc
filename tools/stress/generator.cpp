#include "stress/generator.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <set>
#include <thread>

#include "common/process.hpp"

extern char** environ;

namespace tavo::stress {
namespace {

constexpr std::size_t most_output = std::size_t{64} << 20;  // more is refused: a generator run away

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Eight integers within the 32-bit range, blank-separated, and nothing else.
bool eight_values(std::string_view text, Task& t) {
    std::int32_t* const values[] = {&t.x1, &t.y1, &t.x2, &t.y2, &t.x3, &t.y3, &t.x4, &t.y4};
    std::size_t n = 0;
    while (true) {
        text = trimmed(text);
        if (text.empty()) break;
        const std::size_t end = std::min(text.find_first_of(" \t"), text.size());
        const std::string_view word = text.substr(0, end);
        if (n == 8) return false;
        std::int32_t v = 0;
        const char* first = word.data() + (word.front() == '+' ? 1 : 0);
        const auto [ptr, ec] = std::from_chars(first, word.data() + word.size(), v);
        if (ec != std::errc{} || ptr != word.data() + word.size() || first == word.data() + word.size()) return false;
        *values[n++] = v;
        text.remove_prefix(end);
    }
    return n == 8;
}

std::string status_of(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    return "ended oddly";
}

}  // namespace

std::vector<std::string> split_command(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(std::exchange(word, {}));
            in_word = false;
            continue;
        }
        in_word = true;
        if (c == '\'') {
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string::npos) throw GeneratorError("--generator: a ' is not closed in \"" + text + "\"");
            word.append(text, i + 1, close - i - 1);
            i = close;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= text.size()) throw GeneratorError("--generator: a \" is not closed in \"" + text + "\"");
                if (text[i] == '"') break;
                if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
                word += text[i];
            }
        } else if (c == '\\' && i + 1 < text.size()) {
            word += text[++i];
        } else {
            word += c;
        }
    }
    if (in_word) words.push_back(word);
    if (words.empty()) throw GeneratorError("--generator needs a command");
    return words;
}

std::vector<std::string> with_seed(std::vector<std::string> argv, std::uint64_t seed) {
    const std::string placeholder = "{seed}", value = std::to_string(seed);
    for (std::size_t i = 1; i < argv.size(); ++i) {
        for (std::size_t at = argv[i].find(placeholder); at != std::string::npos; at = argv[i].find(placeholder, at + value.size())) {
            argv[i].replace(at, placeholder.size(), value);
        }
    }
    return argv;
}

std::vector<Generated> read_generated(const std::string& output, const Range& range, const std::string& shown) {
    std::vector<Generated> out;
    std::set<std::string, std::less<>> names;
    std::size_t number = 0;
    for (std::size_t at = 0; at < output.size();) {
        const std::size_t end = std::min(output.find('\n', at), output.size());
        const std::string_view line = trimmed(std::string_view(output).substr(at, end - at));
        at = end + 1;
        ++number;
        if (line.empty() || line.front() == '#') continue;
        const std::string where = shown + ": line " + std::to_string(number);
        const auto colon = line.find(':');
        const std::string_view name = colon == std::string_view::npos ? std::string_view{} : trimmed(line.substr(0, colon));
        if (name.empty()) {
            throw GeneratorError(where + " is refused: expected \"name: x1 y1 x2 y2 x3 y3 x4 y4\", got \"" + std::string(line.substr(0, 80)) + "\"");
        }
        const std::string named = where + " (\"" + std::string(name) + "\")";
        Task t{};
        if (!eight_values(line.substr(colon + 1), t)) throw GeneratorError(named + " is refused: expected eight integers within the 32-bit range");
        if (const std::string why = outside(range, t); !why.empty()) throw GeneratorError(named + " is refused: outside the range, " + why);
        if (!names.emplace(name).second) throw GeneratorError(named + " is refused: the name is given twice");
        out.push_back({std::string(name), t});
    }
    if (out.empty()) throw GeneratorError(shown + " printed no inputs");
    return out;
}

std::vector<Generated> generate(const std::string& command, std::uint64_t seed, const Range& range, const std::atomic<bool>& cancel,
                                std::chrono::milliseconds limit) {
    const std::vector<std::string> argv = with_seed(split_command(command), seed);
    const std::string shown = "the generator " + argv[0];
    if (argv[0].find('/') != std::string::npos) {
        struct stat st {};
        if (::stat(argv[0].c_str(), &st) != 0) throw GeneratorMissing(shown + " is not found");
        if (!S_ISREG(st.st_mode) || ::access(argv[0].c_str(), X_OK) != 0) throw GeneratorMissing(shown + " is not executable");
    }
    const proc::ScratchDir scratch{"tavo-generator-"};
    const std::string out_path = scratch.path("out");

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);  // its own group, ended with it
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int err = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err == ENOENT) throw GeneratorMissing(shown + " is not found");
    if (err != 0) throw GeneratorMissing(shown + " cannot be started: " + std::strerror(err));

    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    std::string stopped;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            // Its group ended while the generator, not yet reaped, still holds the group's
            // number, so that no other process can have taken it.
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        struct stat st {};
        if (::stat(out_path.c_str(), &st) == 0 && static_cast<std::size_t>(st.st_size) > most_output) stopped = " printed more than 64 MiB";
        if (std::chrono::steady_clock::now() >= deadline) stopped = " took longer than " + std::to_string(limit.count() / 1000) + " s";
        if (cancel) stopped = " was interrupted";
        if (!stopped.empty()) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            throw GeneratorError(shown + stopped);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw GeneratorError(shown + " " + status_of(status) + "; its inputs are not used");
    return read_generated(proc::read_file(out_path), range, shown);
}

}  // namespace tavo::stress
