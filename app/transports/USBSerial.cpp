/*
 * Takes over a serial device, switches it to raw mode and then reads it without waiting. The
 * constructor keeps a fixed order: open, claim, save the settings, change them. fd_ and
 * hasOriginal_ record how far it got, so close() writes settings back only if they were read.
 * After close() fd_ is −1, which poll() ignores, so readAvailable() then gives nothing.
 */
#include "app/transports/USBSerial.h"

#include "app/files/OutputFiles.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tg {

USBSerial::USBSerial(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        // Serial devices belong to the dialout group on Debian and Ubuntu; a bare
        // "Permission denied" would leave the operator with nothing to do.
        if (errno == EACCES || errno == EPERM)
            throw cts::PoloError("Tallyglass cannot open " + path +
                                 ": your account is not allowed to use serial devices. Add it to the dialout group, "
                                 "then log out and back in.");
        throw systemError("Cannot open receiver");
    }

    // Closes what is open so far (restoring the settings once they were read)
    // and reports the error of the step that failed.
    const auto abandon = [this](const char* prefix) {
        // A constructor that throws runs no destructor, so the descriptor is released here. The
        // error is built before close(), whose calls can change errno.
        auto failure = systemError(prefix);
        close();
        return failure;
    };
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) throw abandon("Receiver is in use");
    if (::ioctl(fd_, TIOCEXCL) != 0) throw abandon("Cannot claim receiver exclusively");
    if (::tcgetattr(fd_, &original_) != 0) throw abandon("Cannot read serial settings");
    // Set before the settings are changed, so a failing tcsetattr() below is rolled back as well.
    hasOriginal_ = true;

    termios working = original_;
    ::cfmakeraw(&working);
    working.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&working, B115200);
    ::cfsetospeed(&working, B115200);
    working.c_cc[VMIN] = 0;
    working.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &working) != 0) throw abandon("Cannot configure receiver");
}

USBSerial::~USBSerial() { close(); }

std::optional<cts::Bytes> USBSerial::readAvailable() {
    static const std::string disconnected = "USB receiver disconnected. Capture preserved.";

    pollfd request{fd_, POLLIN, 0};
    const int ready = ::poll(&request, 1, 0);
    if (ready < 0) {
        if (errno == EINTR) return std::nullopt;
        throw systemError("Receiver poll failed");
    }
    const bool broken = (request.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    const bool readable = (request.revents & POLLIN) != 0;
    // Bytes that arrived before a hang-up are still handed out; the error follows once none are
    // left to read.
    if (broken && !readable) throw cts::PoloError(disconnected);
    if (ready == 0 || !readable) return std::nullopt;

    cts::Bytes buffer(readLimit, 0);
    const ssize_t count = ::read(fd_, buffer.data(), buffer.size());
    if (count > 0) {
        buffer.resize(static_cast<std::size_t>(count));
        return buffer;
    }
    // With VMIN and VTIME at 0 an idle line also reads as 0, so 0 means disconnected only when
    // poll() flagged an error or hang-up.
    if (count == 0) {
        if (broken) throw cts::PoloError(disconnected);
        return std::nullopt;
    }
    if (errno == EAGAIN || errno == EINTR) return std::nullopt;
    throw systemError("Receiver read failed");
}

void USBSerial::close() {
    if (fd_ == -1) return;
    if (hasOriginal_) ::tcsetattr(fd_, TCSANOW, &original_);
    ::ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

} // namespace tg
