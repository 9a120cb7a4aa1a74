/*
 * Starts programs with posix_spawn and supervises them through a pidfd. spawn builds argv, the
 * environment and the descriptor actions, puts the child in a new group or session, and returns a
 * Child that owns its pid, pidfd and output pipes. read_output polls the pipes and the pidfd
 * together until both pipes close and the child has exited, or until a stop request or the
 * deadline; on such a cut it kills the group and drains what is left. read_lines and run build on
 * read_output. A Child destroyed or overwritten while unreaped is killed and reaped, and detach
 * hands reaping to a background thread.
 */
#include "core/platform/process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/error.hpp"

// The process environment, which build_env reads entry by entry.
extern char** environ;

namespace qm::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a wait looks at its stop signal.
constexpr milliseconds kStopPoll{25};
// Size of one read from a pipe, in a buffer on read_some's stack.
constexpr std::size_t kReadChunk = 64 * 1024;
// A line without a newline is handed on in pieces of this size, so one endless line cannot grow a
// buffer without bound.
constexpr std::size_t kMaxLine = 64 * 1024;
// run keeps at most this much of each stream; the rest is still read and dropped, so the child
// never blocks on a full pipe.
constexpr std::size_t kMaxCapture = 16 * 1024 * 1024;

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Exit status as the launcher reports it: the code, or 128 + the signal.
int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    // e.g. a kill by SIGKILL (9) reports 137.
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    // A status that is neither exited nor signalled is returned raw.
    return raw;
}

// The deadline is fixed once, at the start, so the time limit covers the whole wait and not each
// round.
std::optional<Clock::time_point> deadline_of(const Limits& limits) {
    if (!limits.time_limit) return std::nullopt;
    return Clock::now() + *limits.time_limit;
}

bool passed(const std::optional<Clock::time_point>& deadline) {
    return deadline && Clock::now() >= *deadline;
}

// The poll timeout of one round: until the deadline, in slices when a stop
// signal must be looked at; -1 (no limit) when there is neither.
int poll_timeout(const std::optional<Clock::time_point>& deadline, bool has_stop) {
    if (!deadline && !has_stop) return -1;
    // Without a stop signal the only bound is the deadline, capped at INT_MAX ms so it fits poll's
    // int.
    milliseconds t = has_stop ? kStopPoll : milliseconds(INT_MAX);
    if (deadline) {
        // Rounded up, so 0.4 ms left waits 1 ms instead of spinning at 0; a deadline already
        // passed clamps to 0.
        auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now());
        t = std::clamp(left, milliseconds(0), t);
    }
    return static_cast<int>(t.count());
}

bool stopped(const Limits& limits) { return limits.stop && limits.stop->stopped(); }

UniqueFd open_pidfd(int pid) {
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

fs::path resolve_program(const fs::path& program) {
    const std::string& text = program.native();
    if (text.empty()) throw Error("no program named");
    // A name with a slash is a path taken relative to the launcher's working folder, not the
    // child's working_dir.
    if (text.find('/') != std::string::npos) return fs::absolute(program);
    if (auto found = find_in_path(text)) return *found;
    throw os_error(ENOENT);
}

// The launcher's environment without the removed names, with the additions in place.
std::vector<std::string> build_env(const std::vector<std::string>& removed,
                                   const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> env;
    for (const auto& [name, value] : extra) {
        // Every addition is checked before anything is built, so a bad name throws before any
        // spawn; a '=' in a name would split it wrongly.
        if (name.empty() || name.find('=') != std::string::npos || has_nul(name) || has_nul(value))
            throw Error("bad environment variable name or value: " + name);
    }
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        // An entry without '=' takes the whole entry as its name.
        std::string_view name = entry.substr(0, entry.find('='));
        // A name given in extra is dropped here and appended once at the end with its new value,
        // so it never appears twice.
        bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; });
        bool dropped = std::find(removed.begin(), removed.end(), name) != removed.end();
        if (!replaced && !dropped) env.emplace_back(entry);
    }
    for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
    return env;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    // The trailing nullptr ends the array as exec expects; the pointers stay valid only while
    // texts is neither changed nor destroyed.
    out.reserve(texts.size() + 1);
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// posix_spawn's two attribute objects, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void check(int rc, const std::string& what) {
    // posix_spawn's functions return their error number instead of setting errno, so rc itself is
    // passed on.
    if (rc != 0) throw os_error(what, rc);
}

// Reads what one pipe has; false at the end of the stream (the pipe is then closed).
bool read_some(UniqueFd& fd, Stream which, const std::function<void(Stream, std::string_view)>& on_data) {
    std::array<char, kReadChunk> buf;
    // One read per call, so a busy stream cannot starve the other stream or the pidfd in
    // read_output's poll loop.
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n > 0) {
        on_data(which, std::string_view(buf.data(), static_cast<std::size_t>(n)));
        return true;
    }
    // EINTR and EAGAIN keep the pipe open for the next round; any other error is reported and then
    // taken as the end.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n < 0) std::fprintf(stderr, "process: read from child: %s\n", std::strerror(errno));
    fd.reset();
    return false;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        // The held descriptor is closed first; the self-check keeps a self-move from closing the
        // very descriptor it keeps.
        reset();
        fd_ = other.release();
    }
    return *this;
}

void UniqueFd::reset() noexcept {
    // A second reset does nothing, since fd_ is already -1.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::optional<fs::path> find_in_path(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    std::string path;
    if (const char* env = std::getenv("PATH")) {
        path = env;
    } else {
        // Without PATH, the system's default search path from confstr; the first call gives the
        // size including the terminating NUL, which the final resize drops.
        path.resize(::confstr(_CS_PATH, nullptr, 0));
        ::confstr(_CS_PATH, path.data(), path.size());
        path.resize(std::strlen(path.c_str()));
    }
    std::string_view rest = path;
    while (true) {
        auto colon = rest.find(':');
        fs::path dir(rest.substr(0, colon));
        // Empty and relative PATH entries are skipped, so the working folder is never searched.
        if (dir.is_absolute()) {
            fs::path candidate = dir / name;
            struct stat st {};
            // The first regular, executable match wins; e.g. PATH=/usr/local/bin:/usr/bin finds
            // /usr/local/bin/name before /usr/bin/name.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

Child Child::spawn(const SpawnOptions& options) {
    const std::string name = options.program.native();
    return with_context("cannot start " + name, [&] {
        // A NUL would cut a string short once it became a C string, so such input is refused
        // rather than passed on truncated.
        if (has_nul(name) || has_nul(options.working_dir.native()) ||
            std::any_of(options.args.begin(), options.args.end(), [](const std::string& a) { return has_nul(a); }))
            throw Error("an argument holds a NUL byte");
        const fs::path exe = resolve_program(options.program);
        // Checked here so that a missing folder is not reported as a missing program.
        if (struct stat st {}; !options.working_dir.empty() && ::stat(options.working_dir.c_str(), &st) != 0)
            throw os_error("working folder " + options.working_dir.string(), errno);

        // argv[0] is the name as given, not the resolved path.
        std::vector<std::string> argv_text{name};
        argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
        std::vector<std::string> env_text = build_env(options.env_remove, options.env);
        std::vector<char*> argv = c_strings(argv_text);
        std::vector<char*> envp = c_strings(env_text);

        SpawnSetup setup;
        // The child's standard input is /dev/null.
        check(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0), "spawn setup");
        Child child;
        // The child's write ends live only until this scope ends, after the spawn has duplicated
        // them; the launcher keeps only the read ends, so each pipe reaches its end once the
        // child's side closes.
        UniqueFd write_ends[2];
        const Output modes[2] = {options.out, options.err};
        UniqueFd* read_ends[2] = {&child.out_, &child.err_};
        for (int i = 0; i < 2; ++i) {
            const int target = i + 1;
            // With neither Pipe nor Null, the child keeps the launcher's own descriptor 1 or 2.
            if (modes[i] == Output::Pipe) {
                int fds[2];
                // O_CLOEXEC keeps the pipe from reaching any other program the launcher starts;
                // the dup2 below gives this child its copy.
                if (::pipe2(fds, O_CLOEXEC) != 0) throw os_error("pipe", errno);
                *read_ends[i] = UniqueFd(fds[0]);
                write_ends[i] = UniqueFd(fds[1]);
                // dup2 clears close-on-exec on the target only.
                check(posix_spawn_file_actions_adddup2(&setup.actions, fds[1], target), "spawn setup");
            } else if (modes[i] == Output::Null) {
                check(posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0),
                      "spawn setup");
            }
        }
        // Nothing beyond 0, 1 and 2 reaches the child, also descriptors that
        // the launcher itself inherited without close-on-exec.
        check(posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3), "spawn setup");
        if (!options.working_dir.empty())
            check(posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_dir.c_str()), "spawn setup");

        // Signals the launcher ignores or blocks are not handed down.
        sigset_t all, none;
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        sigemptyset(&none);
        // SETSIGDEF over every catchable signal resets each handler to its default, and the empty
        // mask unblocks all; SIGKILL and SIGSTOP are left out because their dispositions cannot be
        // changed.
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        // Either way the child leads a new group whose id is its pid (setpgroup 0), which kill()
        // relies on to reach its descendants.
        flags |= options.new_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
        check(posix_spawnattr_setflags(&setup.attr, flags), "spawn setup");
        check(posix_spawnattr_setsigmask(&setup.attr, &none), "spawn setup");
        check(posix_spawnattr_setsigdefault(&setup.attr, &all), "spawn setup");
        check(posix_spawnattr_setpgroup(&setup.attr, 0), "spawn setup");

        pid_t pid = -1;
        int rc = ::posix_spawn(&pid, exe.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
        // On failure no child exists, so there is nothing to kill or reap.
        if (rc != 0) throw os_error(rc);
        child.pid_ = pid;
        // The child is ours and not yet reaped, so its pid cannot have been reused here.
        child.pidfd_ = open_pidfd(pid);
        if (!child.pidfd_) throw os_error("pidfd_open", errno);  // the destructor kills and reaps
        return child;
    });
}

// The moved-from Child is left with pid -1 and reaped false, so its destructor does nothing.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      status_(std::exchange(other.status_, std::nullopt)),
      reaped_(std::exchange(other.reaped_, false)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The child this one held is killed and reaped before it is replaced, so it is neither
        // left running nor left a zombie.
        if (pid_ > 0 && !reaped_) kill_and_wait();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
        status_ = std::exchange(other.status_, std::nullopt);
        reaped_ = std::exchange(other.reaped_, false);
    }
    return *this;
}

Child::~Child() {
    if (pid_ > 0 && !reaped_) kill_and_wait();
}

bool Child::poll_exit(int timeout_ms) {
    // Without a pidfd (reaped, detached or moved from) the child counts as exited.
    if (!pidfd_) return true;
    pollfd p{pidfd_.get(), POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    // Positive once the process has exited; a timeout (0) and an error (-1) both mean not yet.
    return r > 0;
}

void Child::reap() {
    if (reaped_ || pid_ <= 0) return;
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, 0);
    } while (r < 0 && errno == EINTR);
    // Marked reaped even on failure, so wait, kill and the destructor never try this pid again.
    reaped_ = true;
    pidfd_.reset();
    if (r < 0) {
        // Reaped elsewhere: its status is unknown, never a clean 0.
        std::fprintf(stderr, "process: waitpid %d: %s\n", pid_, std::strerror(errno));
        return;
    }
    status_ = decode_status(raw);
}

std::optional<int> Child::wait(const Limits& limits) {
    // Once reaped, the stored status is returned again; it stays nullopt if waitpid failed.
    if (reaped_ || pid_ <= 0) return status_;
    const auto deadline = deadline_of(limits);
    while (true) {
        // A zero-timeout check first, so an exited child is reaped even when the stop signal is
        // already set or the deadline has passed.
        if (poll_exit(0)) break;
        if (stopped(limits) || passed(deadline)) return std::nullopt;
        // e.g. with a stop signal and 60 ms left, rounds wait 25, 25 and then 10 ms, checking the
        // signal between them.
        if (poll_exit(poll_timeout(deadline, limits.stop != nullptr))) break;
    }
    reap();
    return status_;
}

void Child::kill() noexcept {
    if (reaped_ || pid_ <= 0) return;
    // Unreaped, the child still holds its pid, and with it the group id.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

int Child::kill_and_wait() {
    // reap blocks only after the kill, so this returns promptly; -1 when the status is unknown.
    kill();
    reap();
    return status_.value_or(-1);
}

Outcome Child::read_output(const std::function<void(Stream, std::string_view)>& on_data, const Limits& limits) {
    const auto deadline = deadline_of(limits);
    // Already reaped or detached counts as exited from the start, so the pidfd stays out of the
    // poll set.
    bool exited = reaped_ || pid_ <= 0;
    std::optional<End> cut;
    while (true) {
        // The child is reaped only after its pipes closed, so that a kill on the
        // time limit still reaches what it left running in its group.
        if (exited && !out_ && !err_) break;
        if (stopped(limits)) {
            cut = End::Stopped;
            break;
        }
        if (passed(deadline)) {
            cut = End::TimedOut;
            break;
        }
        pollfd fds[3];
        nfds_t n = 0;
        // At most three descriptors: the open pipes, plus the pidfd until it has fired, so poll
        // does not keep waking on an exit already seen.
        if (out_) fds[n++] = {out_.get(), POLLIN, 0};
        if (err_) fds[n++] = {err_.get(), POLLIN, 0};
        if (!exited) fds[n++] = {pidfd_.get(), POLLIN, 0};
        int r = ::poll(fds, n, poll_timeout(deadline, limits.stop != nullptr));
        if (r < 0 && errno != EINTR) throw os_error("poll", errno);
        // A timeout or EINTR goes back to check the stop signal and the deadline again.
        if (r <= 0) continue;
        for (nfds_t i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (out_ && fds[i].fd == out_.get())
                read_some(out_, Stream::Out, on_data);
            else if (err_ && fds[i].fd == err_.get())
                read_some(err_, Stream::Err, on_data);
            else
                exited = true;
        }
    }
    // Without a cut, both pipes closed and the child exited, so reap does not block.
    if (!cut) {
        reap();
        return {End::Exited, status_.value_or(-1)};
    }
    kill_and_wait();
    // Hand over what is already in the pipes; a writer that left the group
    // could go on for ever, so this reads only what is there now, up to a bound.
    std::size_t budget = 64;
    for (UniqueFd* fd : {&out_, &err_}) {
        const Stream which = fd == &out_ ? Stream::Out : Stream::Err;
        while (*fd && budget-- > 0) {
            pollfd p{fd->get(), POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) break;
            read_some(*fd, which, on_data);
        }
        // Closed either way, so after a cut the Child holds no pipe.
        fd->reset();
    }
    return {*cut, status_.value_or(-1)};
}

Outcome Child::read_lines(const std::function<void(Stream, std::string_view)>& on_line, const Limits& limits) {
    std::string pending[2];
    auto emit = [&](Stream which, std::string_view data) {
        // One buffer per stream, so a partial line of stdout never mixes with one of stderr.
        std::string& buf = pending[which == Stream::Out ? 0 : 1];
        buf.append(data);
        std::size_t start = 0;
        while (true) {
            auto nl = buf.find('\n', start);
            if (nl == std::string::npos) break;
            // The view points into buf, so on_line must copy what it keeps; the newline is not
            // included.
            on_line(which, std::string_view(buf).substr(start, nl - start));
            start = nl + 1;
        }
        // e.g. 150 KiB without a newline yields two 64 KiB pieces now and keeps 22 KiB for later.
        while (buf.size() - start >= kMaxLine) {
            on_line(which, std::string_view(buf).substr(start, kMaxLine));
            start += kMaxLine;
        }
        // One erase per chunk rather than one per line.
        buf.erase(0, start);
    };
    Outcome outcome = read_output(emit, limits);
    // A last line without a newline is still delivered after the child ended or was cut.
    if (!pending[0].empty()) on_line(Stream::Out, pending[0]);
    if (!pending[1].empty()) on_line(Stream::Err, pending[1]);
    return outcome;
}

void Child::detach() && {
    if (reaped_ || pid_ <= 0) return;
    // With the pipes closed, a write by the child meets no reader and cannot block on a full pipe.
    out_.reset();
    err_.reset();
    // The thread reaps the child in the background so it never stays a zombie; it takes only a
    // copy of the pid.
    std::thread([pid = pid_] {
        int raw;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    // pid -1 makes the destructor skip the kill; the && qualifier lets only an rvalue Child be
    // detached.
    pid_ = -1;
    pidfd_.reset();
}

// The child is reaped, or killed and then reaped on a cut, before run returns, since read_output
// does both.
RunResult run(const SpawnOptions& options, const Limits& limits) {
    Child child = Child::spawn(options);
    RunResult result;
    result.outcome = child.read_output(
        [&](Stream which, std::string_view data) {
            std::string& into = which == Stream::Out ? result.out : result.err;
            // Appends only what fits under kMaxCapture; e.g. once 16 MiB are kept, substr(0, 0)
            // adds nothing, but reading goes on.
            into.append(data.substr(0, kMaxCapture - std::min(kMaxCapture, into.size())));
        },
        limits);
    return result;
}

void open_url_with_system_handler(std::string_view url) {
    // A link starting with '-' would be taken by xdg-open as an option, so it is refused.
    if (url.empty() || url.front() == '-') throw Error("refusing to open this link");
    SpawnOptions options;
    options.program = "xdg-open";
    options.args = {std::string(url)};
    options.out = Output::Null;
    options.err = Output::Null;
    // A new session separates the handler from the launcher's terminal and process group.
    options.new_session = true;
    // detach leaves the handler running, with a background thread to reap it.
    Child::spawn(options).detach();
}

}  // namespace qm::platform
