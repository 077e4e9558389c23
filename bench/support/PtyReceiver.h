#pragma once

// The USB receiver of a benchmark: the benchmark writes to the master side of a
// pseudo-terminal and the service opens the slave.

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench_support {

class Receiver {
public:
    Receiver() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        ::grantpt(master_);
        ::unlockpt(master_);
        slave_ = ::ptsname(master_);
        watch_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~Receiver() {
        ::close(watch_);
        ::close(master_);
    }
    const std::string& path() const { return slave_; }
    // Writes the bytes without waiting, for a reader that runs on its own thread.
    bool write(const std::vector<std::uint8_t>& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Writes the bytes and waits until the terminal holds them for the reader.
    bool send(const std::string& bytes) {
        int before = 0;
        ::ioctl(watch_, FIONREAD, &before);
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        for (int waiting = 0; waiting < before + static_cast<int>(bytes.size());) {
            ::ioctl(watch_, FIONREAD, &waiting);
            if (waiting < before + static_cast<int>(bytes.size())) sched_yield();
        }
        return true;
    }

private:
    int master_ = -1;
    int watch_ = -1;
    std::string slave_;
};

} // namespace bench_support
