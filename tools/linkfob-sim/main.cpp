// linkfob-sim: a Linkfob receiver beside three (or four) pools with water polo games on, for
// trying Tallyglass and testing it without hardware. See --help.

#include "tools/linkfob-sim/Simulation.h"

#include "CTSProtocol/PCAPCapture.h"
#include "CTSProtocol/PoloError.h"

#include "TallyglassVersion.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

using tg::sim::Simulation;

// The handler does nothing but set this flag. The waiting loops and the main loop test it, so a
// signal ends the run through the normal cleanup, which also removes the link.
volatile std::sig_atomic_t interrupted = 0;
void onSignal(int) { interrupted = 1; }

const char* usage = R"(usage: linkfob-sim [options]

Simulates a Linkfob receiver hearing three scoreboards of water polo games:
"short15" on channel 15, "long63" on channel 20, "long65" on channel 25.
The same options always give the same bytes.

outputs (at least one):
  --serial PATH        write the receiver's byte stream to PATH ("-": standard output)
  --pty                open a pseudo-terminal, print its path, and stream to it; the
                       game starts when a program opens it, bytes sent while nothing
                       has it open are lost, as with a real receiver
  --link DIR           with --pty: also make DIR/ttyACM0 a link to it
  --link-name NAME     the name for --link (default ttyACM0)
  --pcap PATH          write the radio frames that reach the host as a PCAP capture
                       ("-": standard output)
  --truth PATH         write what each scoreboard shows, one JSON line per change
                       ("-": standard output)

simulation:
  --duration SECONDS   game time to simulate (default 180; 0 runs until interrupted)
  --seed N             (default 1)
  --speed X            the games run X times faster than real time (10: ten times
                       faster), while the receiver's clock, the capture times and
                       the bytes' pace stay real time, as with a real receiver;
                       0 writes everything at once with the games at their own pace
                       (default 1 with --pty, otherwise 0)
  --start-us N         capture time of the start, microseconds since 1970
                       (default 1717264800000000, 2024-06-01 18:00:00 UTC)
  --period-seconds N   length of a period, 30 to 599 (default 480)
  --break-seconds N    break after periods 1 and 3, 10 to 599 (default 120)
  --halftime-seconds N break after period 2, 10 to 599 (default 180)
  --boards N           scoreboards on the air, 1 to 4 (default 3); the fourth,
                       "long63" on channel 26, is for trying several pools at once

  --version            print the version
)";

// Kept apart from PoloError so that main() can answer a bad command line with the usage text and
// exit code 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string serial, pcap, truth, linkDir, linkName = "ttyACM0";
    bool pty = false;
    double durationSeconds = 180;
    // Empty when the option is not given, which differs from 0: run() then picks a default that
    // depends on --pty.
    std::optional<double> speed;
    tg::sim::SimulationOptions simulation;
};

// Takes the whole text or nothing: "12x", "+5" and an empty text are refused, and so is "-1" for
// an unsigned type. T follows from the limits when both are int; other types have to be named by
// the caller.
template <typename T>
T number(const std::string& option, const std::string& text, T low, T high) {
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        std::ostringstream message;
        message << option << " expects a number from " << low << " to " << high << ", not \"" << text << "\".";
        throw UsageError(message.str());
    }
    return value;
}

// A repeated option overrides the earlier one. --help and --version act as soon as they are
// reached, so an error before them is reported first and one after them is not seen.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::cout << usage;
            std::exit(0);
        }
        if (option == "--version") {
            std::cout << "linkfob-sim " << tg::version << "\n";
            std::exit(0);
        }
        if (option == "--pty") {
            o.pty = true;
            continue;
        }
        // rfind with position 0 tests just the start of the text, without searching the rest.
        if (option.rfind("--", 0) != 0) throw UsageError("Unknown argument: " + option);
        if (i + 1 >= argc) throw UsageError(option + " needs a value.");
        // The next argument is taken as it stands, even when it begins with "--".
        const std::string value = argv[++i];
        // The upper limit of --start-us is one microsecond short of 2^32 seconds, less the 864000
        // seconds that --duration may ask for.
        if (option == "--serial") o.serial = value;
        else if (option == "--pcap") o.pcap = value;
        else if (option == "--truth") o.truth = value;
        else if (option == "--link") o.linkDir = value;
        else if (option == "--link-name") o.linkName = value;
        else if (option == "--duration") o.durationSeconds = number<double>(option, value, 0, 864000);
        else if (option == "--seed") o.simulation.seed = number<std::uint64_t>(option, value, 0, UINT64_MAX);
        else if (option == "--speed") o.speed = number<double>(option, value, 0, 1e6);
        else if (option == "--start-us")
            o.simulation.startUS = number<std::int64_t>(option, value, 0, 4294967295999999 - 864000LL * 1000000);
        else if (option == "--period-seconds") o.simulation.timing.periodSeconds = number(option, value, 30, 599);
        else if (option == "--break-seconds") o.simulation.timing.breakSeconds = number(option, value, 10, 599);
        else if (option == "--halftime-seconds") o.simulation.timing.halftimeSeconds = number(option, value, 10, 599);
        else if (option == "--boards") o.simulation.boards = number(option, value, 1, 4);
        else throw UsageError("Unknown option: " + option);
    }
    // These checks wait until all arguments are read, so the order of the options does not matter.
    if (o.serial.empty() && o.pcap.empty() && o.truth.empty() && !o.pty)
        throw UsageError("Give at least one output: --serial, --pty, --pcap or --truth.");
    // The comparisons add up as 0 or 1 each; two streams on one output would mix their bytes.
    if ((o.serial == "-") + (o.pcap == "-") + (o.truth == "-") > 1)
        throw UsageError("Only one output can go to standard output.");
    if (!o.linkDir.empty() && !o.pty) throw UsageError("--link needs --pty.");
    // The name is appended to the --link directory, so a slash or a dot name would point to some
    // other place than a file in it.
    if (o.linkName.empty() || o.linkName.find('/') != std::string::npos || o.linkName == "." || o.linkName == "..")
        throw UsageError("--link-name expects a file name such as ttyACM0.");
    return o;
}

// Reads errno, so it has to be reached before another call can change the value. The
// PseudoTerminal constructor saves and restores errno for this reason.
[[noreturn]] void fail(const std::string& what) {
    throw cts::PoloError(what + ": " + std::strerror(errno));
}

// A binary output file, or standard output for "-".
class Output {
public:
    // An existing file is emptied. Standard output is borrowed, so neither the destructor nor
    // close() closes it.
    explicit Output(const std::string& path) : path_(path) {
        file_ = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
        if (!file_) fail("Cannot create " + path);
    }
    // For the paths that did not reach close(), such as an exception. The result goes unchecked
    // here, since throwing from a destructor would end the program.
    ~Output() {
        if (file_ && file_ != stdout) std::fclose(file_);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // Success may just mean that the bytes are in the stdio buffer; a full disk or a closed pipe
    // can first show up in flush() or close().
    void write(cts::ByteView bytes) { check(std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size()); }
    void write(const std::string& text) { check(std::fwrite(text.data(), 1, text.size(), file_) == text.size()); }
    void flush() { check(std::fflush(file_) == 0); }
    void close() {
        flush();
        // file_ is cleared before check() can throw, so the destructor does not close the same
        // file again.
        if (file_ != stdout) check(std::fclose(std::exchange(file_, nullptr)) == 0);
    }
    // Standard output may be a pipe whose reader has gone: that ends the run quietly.
    bool closedByReader() const { return closedByReader_; }

private:
    // EPIPE can be seen here because main() ignores SIGPIPE. After the reader has gone, further
    // failures are passed over until run() asks closedByReader() and leaves its loop. A named
    // output that breaks is still an error.
    void check(bool ok) {
        if (ok || closedByReader_) return;
        if (errno == EPIPE && file_ == stdout) {
            closedByReader_ = true;
            return;
        }
        fail("Cannot write " + path_);
    }

    std::string path_;
    std::FILE* file_ = nullptr;
    bool closedByReader_ = false;
};

// The receiver's USB serial port, played by the master side of a pseudo-terminal.
class PseudoTerminal {
public:
    PseudoTerminal() {
        // O_NONBLOCK makes a full terminal answer EAGAIN, which write() waits out in short steps
        // while watching for a signal or a closed port. O_NOCTTY keeps it from becoming this
        // process's controlling terminal.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        // The chain stops at the first failure, and the other side can be opened only after
        // grantpt and unlockpt have succeeded.
        const char* name = master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0 ? ptsname(master_) : nullptr;
        // Raw from the start, so nothing is echoed or translated before the reader
        // sets its own mode; the setting stays with the terminal after this close.
        const int slave = name ? ::open(name, O_RDWR | O_NOCTTY) : -1;
        termios mode{};
        bool raw = slave >= 0 && tcgetattr(slave, &mode) == 0;
        if (raw) {
            cfmakeraw(&mode);
            raw = tcsetattr(slave, TCSANOW, &mode) == 0;
        }
        // Closing may change errno, so the cause is kept for fail(). The destructor does not run
        // when a constructor throws, so master_ has to be closed by hand here.
        const int error = errno;
        if (slave >= 0) ::close(slave);
        if (!raw) {
            if (master_ >= 0) ::close(master_);
            errno = error;
            fail("Cannot open a pseudo-terminal");
        }
        path_ = name;
    }
    // Does nothing more after close(), which leaves link_ empty and master_ at -1. On an exception
    // it still removes the link.
    ~PseudoTerminal() {
        unlink();
        if (master_ >= 0) ::close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& path() const { return path_; }

    // symlink refuses a name that exists, so nothing is replaced, and link_ is set only for a link
    // made here.
    std::string link(const std::string& dir, const std::string& name) {
        const std::string at = dir + "/" + name;
        if (::symlink(path_.c_str(), at.c_str()) != 0) fail("Cannot link " + at);
        link_ = at;
        return at;
    }

    // The master reports a hang-up while no program has the terminal open.
    bool readerPresent() const {
        // No events are asked for, because poll reports POLLHUP anyway. A result of 0 therefore
        // means no hang-up, and a failed poll also counts as a reader being there.
        pollfd p{master_, 0, 0};
        return ::poll(&p, 1, 0) == 1 ? (p.revents & POLLHUP) == 0 : true;
    }

    // Looks every 20 ms; false means that a signal ended the wait.
    bool waitForReader() const {
        while (!interrupted) {
            if (readerPresent()) return true;
            ::poll(nullptr, 0, 20);
        }
        return false;
    }

    // Bytes for a closed port are lost, as they would be on the wire; an open port
    // holds the simulation back until the reader makes room.
    void write(cts::ByteView bytes) {
        // A write may take just part of the bytes, so the rest goes round again. Each pass asks
        // for the reader anew: if it closes the port while the queue is full, the remaining bytes
        // are dropped instead of waiting for ever.
        while (!bytes.empty() && !interrupted && readerPresent()) {
            const ssize_t n = ::write(master_, bytes.data(), bytes.size());
            if (n > 0) {
                bytes = bytes.subspan(static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EAGAIN) {
                // Waits for room for at most 100 ms, then tests the signal flag and the reader
                // again.
                pollfd p{master_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else if (n < 0 && errno != EINTR) {
                fail("Cannot write " + path_);
            }
        }
    }

    // Unplugs the receiver once the reader has taken what was sent (at most 2 s):
    // closing the master side throws away whatever the reader has not read yet.
    // Written bytes reach the reader's queue a moment later, so the queue must be
    // seen empty twice.
    void close() {
        // The link goes first, so no other program finds the terminal through it while the queue
        // drains.
        unlink();
        if (master_ < 0) return;
        // Asked before peek is opened, because that descriptor would itself count as a program
        // having the terminal open.
        const bool reader = readerPresent();
        // A second descriptor on the reader's side, used just to ask how many bytes are waiting;
        // it reads none, so the reader misses nothing.
        const int peek = reader ? ::open(path_.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK) : -1;
        // A reader that claimed the terminal exclusively keeps others out: give it a second.
        if (reader && peek < 0) ::poll(nullptr, 0, 1000);
        // 200 passes of 10 ms make the 2 s limit. Unread counts of 12, 0, 5, 0, 0 end the loop
        // after the fifth pass, as the 5 resets the count of empty looks.
        for (int waited = 0, empty = 0; peek >= 0 && waited < 200 && empty < 2 && !interrupted; ++waited) {
            int unread = 0;
            if (::ioctl(peek, FIONREAD, &unread) != 0) break;
            empty = unread == 0 ? empty + 1 : 0;
            ::poll(nullptr, 0, 10);
        }
        if (peek >= 0) ::close(peek);
        ::close(std::exchange(master_, -1));
    }

private:
    // Removes the link only while it still points at this terminal.
    void unlink() {
        // Both close() and the destructor come here; the cleared link_ makes the second call do
        // nothing.
        if (link_.empty()) return;
        char target[256];
        // readlink adds no terminating zero, so the text is built from the returned length. A
        // target cut off by the buffer does not match, and the link is then left alone.
        const ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
        if (n >= 0 && std::string(target, static_cast<std::size_t>(n)) == path_) ::unlink(link_.c_str());
        link_.clear();
    }

    int master_ = -1;
    std::string path_;
    std::string link_;
};

// Holds each event back until its time comes, in real time; or not at all.
class Pacer {
public:
    explicit Pacer(bool paced) : paced_(paced) { restart(); }
    // The monotonic clock is not moved by changes to the system time. run() restarts it once a
    // reader has come, or the time spent waiting would make the first events overdue.
    void restart() { clock_gettime(CLOCK_MONOTONIC, &start_); }
    // Sleeps until a point counted from the start, not for a span, so time spent on output does
    // not add up. An event that is already late returns at once.
    void waitFor(std::int64_t timeUS) const {
        if (!paced_) return;
        const std::int64_t ns = timeUS * 1000;
        timespec until{start_.tv_sec + static_cast<time_t>(ns / 1'000'000'000), start_.tv_nsec + static_cast<long>(ns % 1'000'000'000)};
        // Both nanosecond parts are below one second, so one carry is enough: 900'000'000 +
        // 250'000'000 becomes one second more and 150'000'000.
        if (until.tv_nsec >= 1'000'000'000) {
            until.tv_sec += 1;
            until.tv_nsec -= 1'000'000'000;
        }
        // clock_nanosleep returns its error instead of setting errno. After a signal that did not
        // set the flag, the same absolute time is simply waited for again.
        while (!interrupted && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }

private:
    bool paced_;
    timespec start_{};
};

int run(const Options& options) {
    // The files are opened before the terminal, so a bad path fails before any program is told
    // where to connect. Ownership here also closes them when an exception leaves run().
    std::unique_ptr<Output> serial, pcap, truth;
    if (!options.serial.empty()) serial = std::make_unique<Output>(options.serial);
    if (!options.truth.empty()) truth = std::make_unique<Output>(options.truth);
    if (!options.pcap.empty()) {
        pcap = std::make_unique<Output>(options.pcap);
        pcap->write(cts::ByteView(cts::PCAPCapture::header));
    }

    const double speed = options.speed.value_or(options.pty ? 1.0 : 0.0);
    // A live reader checks capture times against its own clock: only the games speed up.
    tg::sim::SimulationOptions simulationOptions = options.simulation;
    // Speed 0 means no pacing, not a stopped game, so gameRate keeps its own value and the
    // division below stays valid.
    if (speed > 0) simulationOptions.gameRate = speed;
    Pacer pacer(speed > 0);
    std::unique_ptr<PseudoTerminal> pty;
    if (options.pty) {
        pty = std::make_unique<PseudoTerminal>();
        // The terminal's path must not land in a data stream on standard output, so it moves to
        // standard error in that case.
        std::FILE* notes = options.serial == "-" || options.pcap == "-" || options.truth == "-" ? stderr : stdout;
        std::fprintf(notes, "%s\n", pty->path().c_str());
        if (!options.linkDir.empty()) std::fprintf(notes, "%s\n", pty->link(options.linkDir, options.linkName).c_str());
        // A script may read the path through a pipe, where it would otherwise sit in the buffer
        // while this program waits for the reader.
        std::fflush(notes);
        if (!pty->waitForReader()) return 0;
        pacer.restart();
    }

    // The duration is in game seconds and event times are the receiver's: 180 seconds at speed 10
    // end at 18'000'000 us. A duration of 0 gives 0, which the loop takes as no end.
    const auto endUS = static_cast<std::int64_t>(options.durationSeconds * 1e6 / simulationOptions.gameRate);
    Simulation simulation(simulationOptions);
    while (!interrupted) {
        tg::sim::SimEvent event = simulation.next();
        // An event exactly at the end is left out, and the test comes before the wait so that the
        // run does not sleep for an event it discards.
        if (endUS > 0 && event.timeUS >= endUS) break;
        pacer.waitFor(event.timeUS);
        if (truth)
            for (const nlohmann::json& line : event.truth) truth->write(line.dump() + "\n");
        if (event.packet && pcap) pcap->write(cts::PCAPCapture::encoded(*event.packet, event.rssi, event.lqi));
        if (!event.serial.empty()) {
            if (pty) pty->write(event.serial);
            if (serial) serial->write(event.serial);
        }
        if (speed > 0) { // someone may be watching the files grow
            for (Output* output : {serial.get(), pcap.get(), truth.get()})
                if (output) output->flush();
        }
        if ((serial && serial->closedByReader()) || (pcap && pcap->closedByReader()) ||
            (truth && truth->closedByReader()))
            break;
    }
    // The terminal comes before the files, since closing a file can throw and the reader would
    // then lose its chance to take the last bytes.
    if (pty) pty->close(); // the receiver is unplugged
    for (Output* output : {serial.get(), pcap.get(), truth.get()})
        if (output) output->close();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // The zeroed flags leave out SA_RESTART, so a blocked call can return with EINTR and its loop
    // gets to see the flag.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Without this a vanished reader would kill the process before Output could see EPIPE and end
    // the run quietly.
    std::signal(SIGPIPE, SIG_IGN);
    // Exit codes: 0 for a finished or interrupted run, 2 for a bad command line, 1 for a failure
    // while running. The Simulation constructor's invalid_argument is not caught here; parse()
    // already holds --boards to 1 through 4.
    try {
        return run(parse(argc, argv));
    } catch (const UsageError& error) {
        std::cerr << "linkfob-sim: " << error.what() << "\n" << usage;
        return 2;
    } catch (const cts::PoloError& error) {
        std::cerr << "linkfob-sim: " << error.message << "\n";
        return 1;
    }
}
