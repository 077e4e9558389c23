#include "app/capture/CaptureFiles.h"

#include "CTSProtocol/PCAPCapture.h"
#include "CTSProtocol/PoloError.h"
#include "app/engine/OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace tg {

namespace {

bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

int create(const std::string& path) {
    // O_EXCL: a file that appeared since validation makes creation fail instead of
    // being overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw systemError("Cannot create ", path);
    return fd;
}

} // namespace

std::string CaptureFiles::validate(const std::string& path) {
    std::string normalised = validatePath(path, "pcap");
    if (exists(normalised) || exists(normalised + rawSuffix) || exists(normalised + notesSuffix))
        throw cts::PoloError("Capture or sidecar already exists. Choose a new filename.");
    return normalised;
}

CaptureFiles::CaptureFiles(const std::string& path) : path_(validate(path)) {
    try {
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    } catch (const std::filesystem::filesystem_error& error) {
        throw cts::PoloError(error.what());
    }
    pcap_ = create(path_);
    try {
        writeAll(pcap_, cts::PCAPCapture::header);
        raw_ = create(path_ + rawSuffix);
        notes_ = create(path_ + notesSuffix);
    } catch (...) {
        close();
        throw;
    }
}

CaptureFiles::~CaptureFiles() { close(); }

CaptureFiles::CaptureFiles(CaptureFiles&& other) noexcept
    : path_(std::move(other.path_)),
      pcap_(std::exchange(other.pcap_, -1)),
      raw_(std::exchange(other.raw_, -1)),
      notes_(std::exchange(other.notes_, -1)) {}

CaptureFiles& CaptureFiles::operator=(CaptureFiles&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        pcap_ = std::exchange(other.pcap_, -1);
        raw_ = std::exchange(other.raw_, -1);
        notes_ = std::exchange(other.notes_, -1);
    }
    return *this;
}

void CaptureFiles::appendRaw(cts::ByteView bytes) { writeAll(raw_, bytes); }

void CaptureFiles::append(const cts::SerialRecord& record, std::int64_t hostUS, std::int64_t epochUS,
                          int resets) {
    writeAll(notes_, jsonBytes(record.json(hostUS, epochUS, resets)));
    if (record.kind == 1)
        writeAll(pcap_, cts::PCAPCapture::encoded(cts::CapturePacket{epochUS, record.channel, record.mac},
                                                  record.rssi, record.lqi));
}

void CaptureFiles::close() noexcept {
    for (int* fd : {&pcap_, &raw_, &notes_}) {
        if (*fd >= 0) {
            ::fsync(*fd);
            ::close(*fd);
        }
        *fd = -1;
    }
}

} // namespace tg
