/*
 * Checks the helpers that turn a chosen path and some bytes into an output file: path validation,
 * replacing a file in one step, the write loop, JSON encoding and error texts. The tests work on
 * real files in temporary folders and provoke real system errors, then compare the message with
 * strerror and the folder's contents with what was there before. Failures that need a lowered
 * limit or another user run in a child process, so the test process keeps its own state. A
 * replaced operator new disturbs errno on each allocation, which affects every test in the binary.
 */
#include "app/files/OutputFiles.h"
#include "tests/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <new>
#include <pthread.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// Every allocation in this binary changes errno, as malloc may when it falls back from
// one source of memory to another: messages must still carry the failing call's error.
void* operator new(std::size_t size) {
    // EDOM is none of the errors expected below. A helper that allocates before saving errno would
    // therefore put the wrong text in its message and fail the comparison.
    errno = EDOM;
    // malloc(0) may return null, which would look like exhausted memory here; asking for one byte
    // avoids that.
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
// Out of line: inlined, free would meet operator new's pointer and draw a mismatch warning.
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
// The compiler may call the sized form instead of the plain one, so both have to hand malloc's
// memory back to free.
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

// Canonical, so that results of validatePath compare equal.
struct TempDir : test_files::TempFolder {
    TempDir() { path = fs::canonical(path); }
};

using test_files::errorInChild;
using test_files::errorOf;
using test_files::readFile;

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the caller's next step.
void put(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Every name in the folder: a failed replacement must leave only what was there.
std::vector<std::string> entries(const fs::path& directory) {
    // Directory order is unspecified, hence the sort. Subfolders appear by name only; what is in
    // them needs a call of its own.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}


// Pointer and length are passed on, so zero bytes count as data. A temporary string given here
// lives to the end of the calling statement, which covers the calls in these tests.
cts::ByteView bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

TEST(OutputFieldsTest, TablesAndDefaultPathsFollowTheFieldOrder) {
    // Fatal on purpose: the loop below indexes both tables with one counter.
    ASSERT_EQ(tg::outputFields.size(), tg::poloFields.size());
    for (std::size_t i = 0; i < tg::poloFields.size(); ++i) {
        EXPECT_EQ(tg::outputFields[i].id, tg::poloFields[i]);
        EXPECT_EQ(tg::outputFields[i].filename, tg::poloFields[i] + ".txt");
        // The state fields begin with the same ids in the same order, so one index serves all
        // three tables; "phase" comes at the end.
        EXPECT_EQ(tg::stateFields[i], tg::poloFields[i]);
    }
    EXPECT_EQ(tg::stateFields.back(), "phase");
    EXPECT_EQ(tg::outputFields[1].title, "Game clock");

    EXPECT_EQ(tg::defaultOutputDirectory("/home/ops"), fs::path("/home/ops/Documents"));
    const auto paths = tg::defaultTextPaths("/home/ops/Documents");
    ASSERT_EQ(paths.size(), 5u);
    for (const auto& field : tg::outputFields) EXPECT_EQ(paths.at(field.id), "/home/ops/Documents/" + field.filename);
}

TEST(ValidatePathTest, ExpandsNormalisesAndChecksTheSuffix) {
    TempDir home;
    const char* savedHome = std::getenv("HOME");
    // Copied at once, because the setenv below may invalidate the pointer from getenv.
    const std::string previousHome = savedHome ? savedHome : "";
    ::setenv("HOME", home.path.c_str(), 1);

    TempDir dir;
    fs::create_directory(dir / "real");
    fs::create_symlink(dir / "real", dir / "linked");
    put(dir / "real/clock.txt", "5:00");
    put(dir / "notes", "keep");
    fs::create_symlink(dir / "real/clock.txt", dir / "clock-link.txt");
    fs::create_directory(dir / "folder.txt");
    fs::create_symlink("/dev/null", dir / "device.txt");

    const std::string absoluteMessage = "Choose an absolute output path ending in .txt.";
    struct Case {
        std::string path;
        std::string expected; // result, or the error message
    };
    // Paths that are relative, name an unknown user, hold a zero byte or end in the wrong suffix
    // share one message. Accepted paths come back with links and dot parts resolved. For something
    // that is not a regular file, the message names the resolved target, so device.txt is reported
    // as /dev/null.
    const std::vector<Case> cases = {
        {"~/Documents/clock.txt", (home.path / "Documents/clock.txt").string()},
        {"~", absoluteMessage},
        {"~no-such-user-here/clock.txt", absoluteMessage},
        {"clock.txt", absoluteMessage},
        {"", absoluteMessage},
        {dir / "out.TXT", dir / "out.TXT"},
        {dir / "Clock.Txt", dir / "Clock.Txt"},
        {dir / "out.json", absoluteMessage},
        {dir / "clock", absoluteMessage},
        {dir / "clock.txt.bak", absoluteMessage},
        {dir / "notes" + std::string(1, '\0') + ".txt", absoluteMessage}, // the system would see only "notes"
        {"~root" + std::string(1, '\0') + "x/clock.txt", absoluteMessage}, // nor a user named "root"
        {dir / "real/../x/./score.txt", dir / "x/score.txt"},
        {dir / "linked/new.txt", dir / "real/new.txt"},
        {dir / "clock-link.txt", dir / "real/clock.txt"},
        {dir / "folder.txt", "Output is not a regular file: " + (dir / "folder.txt")},
        {dir / "folder.txt/", "Output is not a regular file: " + (dir / "folder.txt")},
        {dir / "device.txt", "Output is not a regular file: /dev/null"},
    };
    for (const auto& c : cases) {
        std::string result;
        // Result and message share one column. Only PoloError is caught, so an exception of
        // another type still fails the test.
        try {
            result = tg::validatePath(c.path, "txt");
        } catch (const cts::PoloError& error) {
            result = error.message;
        }
        EXPECT_EQ(result, c.expected) << "path " << c.path;
    }
    EXPECT_EQ(errorOf([&] { tg::validatePath(dir / "a.txt", "json"); }),
              "Choose an absolute output path ending in .json.");

    if (previousHome.empty()) ::unsetenv("HOME");
    else ::setenv("HOME", previousHome.c_str(), 1);
}

TEST(AtomicFileTest, CreatesMissingFoldersAndReplaces) {
    TempDir dir;
    const std::string target = dir / "a/b/clock.txt";
    tg::atomicFile(target, std::string_view("12:30"), true, true);
    EXPECT_EQ(readFile(target), "12:30");
    // An empty text must truncate the file to nothing, not be skipped: this is how a field is
    // blanked.
    tg::atomicFile(target, std::string_view(""), false, true);
    EXPECT_EQ(readFile(target), "");
    // The lone entry shows that the temporary used for each replacement is gone.
    EXPECT_EQ(entries(dir.path / "a/b"), std::vector<std::string>{"clock.txt"});

    // With the last argument false a new file can still be created; the next test shows that an
    // existing one is then refused.
    tg::atomicFile(dir / "fresh.json", bytes("{}\n"), false, false);
    EXPECT_EQ(readFile(dir / "fresh.json"), "{}\n");
}

TEST(AtomicFileTest, FailuresLeaveTheTargetAndNoTemporary) {
    TempDir dir;
    const std::string target = dir / "clock.txt";
    put(target, "old");
    fs::create_directory(dir / "folder.txt");
    // Something inside the folder makes it visible if a failed replacement had emptied or removed
    // it.
    put(dir / "folder.txt/inside", "x");
    // Taken once, before the failures, and compared after all of them: a temporary left by any one
    // shows up at the end.
    const auto before = entries(dir.path);

    EXPECT_EQ(errorOf([&] { tg::atomicFile(target, std::string_view("new"), true, false); }),
              "Cannot create " + target + ": " + std::strerror(EEXIST));
    EXPECT_EQ(errorOf([&] { tg::atomicFile(dir / "folder.txt", std::string_view("new"), false, true); }),
              "Cannot replace " + (dir / "folder.txt") + ": " + std::strerror(EISDIR));

    // A folder that cannot be made: its would-be parent is a regular file.
    const std::string underFile = dir / "clock.txt/sub/out.txt";
    // The parent would have to be created below clock.txt, a regular file. Only the system's
    // reason is compared, not the words in front of it.
    const std::string message = errorOf([&] { tg::atomicFile(underFile, std::string_view("new"), false, true); });
    EXPECT_NE(message.find(std::strerror(ENOTDIR)), std::string::npos) << message;

    // A disk that refuses the bytes: the file size limit makes write fail mid-way.
    const std::string big(1 << 16, 'x');
    // 65536 bytes meet a limit of 1024: the first write comes back short and the next fails with
    // EFBIG. SIGXFSZ has to be ignored, since by default it ends the process before write can
    // report anything.
    EXPECT_EQ(errorInChild(
                  [] {
                      ::signal(SIGXFSZ, SIG_IGN);
                      const rlimit limit{1024, RLIM_INFINITY};
                      ::setrlimit(RLIMIT_FSIZE, &limit);
                  },
                  [&] { tg::atomicFile(target, std::string_view(big), true, true); }),
              std::string("Write failed: ") + std::strerror(EFBIG));

    // A folder the writer may not write into (root ignores modes, so the child drops to nobody).
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const std::string noAccess = std::string("Cannot create temporary output: ") + std::strerror(EACCES);
    if (::geteuid() == 0) {
        // Giving up root cannot be undone within a process, so only the child does it.
        EXPECT_EQ(errorInChild(test_files::becomeNobody,
                               [&] { tg::atomicFile(target, std::string_view("new"), false, true); }),
                  noAccess);
    } else {
        // Without root the test removes its own write permission and gives it back right after, or
        // the folder could not be cleaned up.
        fs::permissions(dir.path, fs::perms::owner_write, fs::perm_options::remove);
        EXPECT_EQ(errorOf([&] { tg::atomicFile(target, std::string_view("new"), false, true); }), noAccess);
        fs::permissions(dir.path, fs::perms::owner_write, fs::perm_options::add);
    }

    EXPECT_EQ(readFile(target), "old");
    EXPECT_EQ(entries(dir.path), before);
    EXPECT_EQ(entries(dir.path / "folder.txt"), std::vector<std::string>{"inside"});
}

TEST(AtomicFileTest, ConcurrentReaderNeverSeesAPartialFile) {
    TempDir dir;
    const std::string target = dir / "clock.txt";
    // Version n is n copies of the letter 'a' + n % 26: length and letter must agree.
    auto version = [](int n) { return std::string(1000 + n * 7 % 20000, static_cast<char>('a' + n % 26)); };
    // Written before the reader starts, because the reader counts a missing file as torn.
    tg::atomicFile(target, std::string_view(version(0)), false, true);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        // The length is 1000 + n * 7 % 20000, so at most 20999. The buffer is larger, which keeps
        // the read loop from ending early on a full buffer.
        std::string buffer(1 << 16, '\0');
        while (!done) {
            const int fd = ::open(target.c_str(), O_RDONLY);
            if (fd < 0) {
                ++torn; // the target must exist at every moment
                continue;
            }
            std::size_t size = 0;
            // One read may return only part of the file, so reading goes on until it returns 0 at
            // the end.
            for (ssize_t n; (n = ::read(fd, buffer.data() + size, buffer.size() - size)) > 0;) size += n;
            ::close(fd);
            // Complete means: one letter throughout, and the length of a version with that letter.
            bool complete = size >= 1000 && std::all_of(buffer.begin(), buffer.begin() + size,
                                                         [&](char c) { return c == buffer[0]; });
            bool lengthMatches = false;
            // The letter fixes n up to multiples of 26, so only those lengths are tried. For 'a',
            // n = 0 gives 1000 and n = 26 gives 1000 + 182 = 1182; a file of 1182 times 'b'
            // matches nothing and counts as torn.
            for (int n = buffer[0] - 'a'; complete && n >= 0 && n < 3000 && !lengthMatches; n += 26)
                lengthMatches = version(n).size() == size;
            complete = complete && lengthMatches;
            if (!complete) ++torn;
            ++reads;
        }
    });
    for (int n = 1; n < 3000; ++n) tg::atomicFile(target, std::string_view(version(n)), false, true);
    // Set only after the last replacement, so the reader runs alongside the writes until they are
    // finished.
    done = true;
    reader.join();

    EXPECT_EQ(torn, 0);
    // Without a single read, the zero count of torn files would prove nothing.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(readFile(target), version(2999));
    EXPECT_EQ(entries(dir.path), std::vector<std::string>{"clock.txt"});
}

namespace {
// Does nothing, but has to be installed: by default SIGUSR1 ends the process, and an ignored
// signal would not interrupt a write.
void ignoreSignal(int) {}
} // namespace

TEST(WriteAllTest, ContinuesShortAndInterruptedWrites) {
    EXPECT_NO_THROW(tg::writeAll(-1, {})); // nothing to write: no call, so no EBADF

    // A blocked pipe write interrupted by a signal returns short or fails with EINTR.
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    struct sigaction previous {};
    ::sigaction(SIGUSR1, &action, &previous); // no SA_RESTART

    int pipeFDs[2];
    ASSERT_EQ(::pipe(pipeFDs), 0);
    // One MiB is far more than a pipe holds by default, so the writer blocks again and again and a
    // signal can catch it in the middle of a write.
    std::string data(1 << 20, '\0');
    // The pattern repeats every 251 bytes, which does not divide 4096, so a lost or doubled block
    // shifts everything after it and is noticed.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 251);
    std::string failure;
    // errorOf() turns an exception into text, since one leaving the thread would terminate the
    // program. The writer closes its own end afterwards, even on failure; otherwise the reader
    // would wait for the end of data forever.
    std::thread writer([&] {
        failure = errorOf([&] { tg::writeAll(pipeFDs[1], bytes(data)); });
        ::close(pipeFDs[1]);
    });
    std::string received;
    char buffer[4096];
    // Every chunk read makes room in the pipe and is followed by a signal aimed at the writer
    // thread alone, so this read is not disturbed. The thread is not joined until later, which
    // keeps its handle valid.
    for (ssize_t n; (n = ::read(pipeFDs[0], buffer, sizeof buffer)) > 0;) {
        received.append(buffer, n);
        ::pthread_kill(writer.native_handle(), SIGUSR1);
    }
    // Joining first makes the writer's failure text complete and visible to this thread.
    writer.join();
    ::close(pipeFDs[0]);
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(failure, "(no error)");
    // Compared as a bool, so that a mismatch does not print two strings of a megabyte each.
    EXPECT_TRUE(received == data);
}

TEST(WriteAllTest, FullDiskFailsWithTheSystemText) {
    // This Linux device opens normally and fails every write with ENOSPC, so no disk has to be
    // filled.
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(errorOf([&] { tg::writeAll(fd, bytes("5:00")); }),
              std::string("Write failed: ") + std::strerror(ENOSPC));
    ::close(fd);
}

TEST(JsonBytesTest, CompactSortedEscapedAndTerminated) {
    using nlohmann::json;
    struct Case {
        json value;
        std::string text;
    };
    // Keys come out sorted whatever the order given. Slashes are escaped, which the JSON library
    // does not do by itself, while "é" stays as plain UTF-8. Each text ends in one newline.
    const std::vector<Case> cases = {
        {json{{"b", 1}, {"a", "x/y"}}, "{\"a\":\"x\\/y\",\"b\":1}\n"},
        {json{{"z", json::array({1, 2.5, nullptr, true})}, {"m", json::object()}}, "{\"m\":{},\"z\":[1,2.5,null,true]}\n"},
        {json("a/b/c"), "\"a\\/b\\/c\"\n"},
        {json(3), "3\n"},
        {json{{"path", "/tmp/é"}}, "{\"path\":\"\\/tmp\\/é\"}\n"},
    };
    for (const auto& c : cases) {
        const auto result = tg::jsonBytes(c.value);
        EXPECT_EQ(std::string(result.begin(), result.end()), c.text);
    }
    // The JSON library would write NaN as null, so it has to be refused explicitly.
    EXPECT_THROW(tg::jsonBytes(json{{"x", std::nan("")}}), cts::PoloError);
    // A lone 0xff byte is not valid UTF-8. The library reports that with its own exception type,
    // but callers are to see a PoloError.
    EXPECT_THROW(tg::jsonBytes(json("\xff")), cts::PoloError);
}

TEST(SystemErrorTest, AppendsTheErrorText) {
    // Built before errno is set, because an allocation in between would replace ENOENT with EDOM.
    const std::string expected = std::string("Cannot open: ") + std::strerror(ENOENT);
    errno = ENOENT;
    const cts::PoloError error = tg::systemError("Cannot open");
    EXPECT_EQ(error.message, expected);
    const double before = tg::monotonic();
    // Two readings may be equal, so the clock is only required not to run backwards.
    EXPECT_LE(before, tg::monotonic());
}
