#include "app/transports/USBSerial.h"

#include "CTSProtocol/PoloError.h"
#include "tests/TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace tg;

namespace {

// A pseudo-terminal stands in for the receiver: the test writes the receiver's
// bytes into the master side, the port opens the slave's path, and closing the
// master is an unplug. `device` is the test's own descriptor on the slave, used
// to look at the terminal settings and to hold the advisory lock.
class USBSerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[256] = {};
        ASSERT_EQ(::openpty(&master, &device, name, nullptr, nullptr), 0) << std::strerror(errno);
        path = name;
        ::fcntl(master, F_SETFL, O_NONBLOCK);
        // Cooked settings at 9600 baud, unlike the port's own.
        termios cooked{};
        ASSERT_EQ(::tcgetattr(device, &cooked), 0);
        cooked.c_lflag |= ICANON | ECHO | ISIG;
        cooked.c_cflag &= ~CLOCAL;
        cooked.c_cc[VMIN] = 1;
        ::cfsetispeed(&cooked, B9600);
        ::cfsetospeed(&cooked, B9600);
        ASSERT_EQ(::tcsetattr(device, TCSANOW, &cooked), 0);
        before = settings();
    }
    void TearDown() override {
        if (master >= 0) ::close(master);
        ::close(device);
    }

    termios settings() const {
        termios t{};
        EXPECT_EQ(::tcgetattr(device, &t), 0);
        return t;
    }
    static bool same(const termios& a, const termios& b) {
        return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
               std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && ::cfgetispeed(&a) == ::cfgetispeed(&b) &&
               ::cfgetospeed(&a) == ::cfgetospeed(&b);
    }
    // Waits (bounded) until the terminal has input for the port.
    void waitForInput() const {
        pollfd p{device, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1) << "no input arrived";
    }
    void unplug() {
        ::close(master);
        master = -1;
    }
    static std::string failure(const std::function<void()>& action) {
        try {
            action();
        } catch (const cts::PoloError& e) {
            return e.message;
        }
        return "no failure";
    }

    int master = -1;
    int device = -1;
    std::string path;
    termios before{};
};

TEST_F(USBSerialTest, ReadsRawBytesAt115200WithoutWaiting) {
    USBSerial port(path);
    ASSERT_GE(port.fd(), 0);
    const termios t = settings();
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);

    EXPECT_EQ(port.readAvailable(), std::nullopt) << "nothing waiting";

    // Bytes that a cooked terminal would have translated or acted on.
    const cts::Bytes sent{0xa5, 0x5b, 0x0d, 0x0a, 0x03, 0x7f, 0x00, 0x11, 0x13};
    ASSERT_EQ(::write(master, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    waitForInput();
    EXPECT_EQ(port.readAvailable(), sent);
    EXPECT_EQ(port.readAvailable(), std::nullopt);
}

TEST_F(USBSerialTest, ALargeBacklogComesBackOverSeveralBoundedReads) {
    USBSerial port(path);
    cts::Bytes sent(40000);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i % 251);

    // The terminal buffers only part of it at a time, so feed and drain in turns.
    cts::Bytes received;
    std::size_t written = 0;
    int reads = 0;
    while (received.size() < sent.size()) {
        if (written < sent.size()) {
            const ssize_t n = ::write(master, sent.data() + written, sent.size() - written);
            ASSERT_TRUE(n > 0 || errno == EAGAIN) << std::strerror(errno);
            if (n > 0) written += static_cast<std::size_t>(n);
        }
        waitForInput();
        while (auto chunk = port.readAvailable()) {
            ASSERT_LE(chunk->size(), USBSerial::readLimit);
            ASSERT_FALSE(chunk->empty());
            received.insert(received.end(), chunk->begin(), chunk->end());
            ++reads;
        }
        ASSERT_LE(received.size(), written);
    }
    EXPECT_EQ(received, sent);
    EXPECT_GT(reads, 2);
}

TEST_F(USBSerialTest, AnotherHoldersLockRefusesThePortAndLeavesTheDeviceAlone) {
    ASSERT_EQ(::flock(device, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(failure([&] { USBSerial port(path); }),
              "Receiver is in use: " + std::string(std::strerror(EWOULDBLOCK)));
    EXPECT_TRUE(same(settings(), before));
    ASSERT_EQ(::flock(device, LOCK_UN), 0);

    // An open port holds the lock itself, so a second one for the device fails.
    USBSerial first(path);
    EXPECT_EQ(failure([&] { USBSerial second(path); }),
              "Receiver is in use: " + std::string(std::strerror(EWOULDBLOCK)));
    EXPECT_GE(first.fd(), 0);
}

TEST_F(USBSerialTest, UnplugIsReportedAsDisconnection) {
    USBSerial port(path);
    EXPECT_EQ(port.readAvailable(), std::nullopt);
    unplug();
    EXPECT_EQ(failure([&] { port.readAvailable(); }), "USB receiver disconnected. Capture preserved.");
}

TEST_F(USBSerialTest, AnAccountWithoutAccessIsToldToJoinTheDialoutGroup) {
    // The device's mode lets no one in; root ignores modes, so the port is opened
    // by nobody in a child process.
    ASSERT_EQ(::fchmod(device, 0), 0) << std::strerror(errno);
    const auto open = [&] { USBSerial port(path); };
    const std::string message = ::geteuid() == 0 ? test_files::errorInChild(test_files::becomeNobody, open)
                                                 : test_files::errorOf(open);
    EXPECT_EQ(message, "Tallyglass cannot open " + path +
                           ": your account is not allowed to use serial devices. Add it to the dialout group, then "
                           "log out and back in.");
}

TEST_F(USBSerialTest, CloseRestoresTheSettingsAndMayBeRepeated) {
    {
        USBSerial port(path);
        EXPECT_FALSE(same(settings(), before));
        port.close();
        EXPECT_EQ(port.fd(), -1);
        EXPECT_TRUE(same(settings(), before));
        port.close();
        EXPECT_TRUE(same(settings(), before));
    }
    {
        USBSerial port(path);
        EXPECT_FALSE(same(settings(), before));
    }
    EXPECT_TRUE(same(settings(), before)) << "destruction closes";
    EXPECT_EQ(::flock(device, LOCK_EX | LOCK_NB), 0) << "the lock was released";
}

TEST(USBSerialFailures, OpeningFailsWithTheStepAndTheSystemText) {
    const auto failure = [](const std::string& path) {
        try {
            USBSerial port(path);
        } catch (const cts::PoloError& e) {
            return e.message;
        }
        return std::string("opened");
    };
    EXPECT_EQ(failure("/dev/ttyACM-missing-receiver"), "Cannot open receiver: " + std::string(std::strerror(ENOENT)));

    // Not a terminal: the claim fails and the port lets go of its lock.
    const auto file = std::filesystem::temp_directory_path() / ("tallyglass-not-a-tty-" + std::to_string(::getpid()));
    std::ofstream(file).put('x');
    EXPECT_EQ(failure(file), "Cannot claim receiver exclusively: " + std::string(std::strerror(ENOTTY)));
    const int other = ::open(file.c_str(), O_RDONLY);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    std::filesystem::remove(file);
}

} // namespace
