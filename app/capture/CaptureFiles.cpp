/*
 * Creates the three files of a capture under one name, appends bytes and records to them, then
 * flushes and closes them. A check looks for taken names first, but exclusive creation has the
 * last word, since a name can be taken in between. Such a loss moves the constructor on to the
 * next number, or makes it throw when the exact name was asked for. A descriptor belongs to one
 * object at a time and -1 means none, so a moved-from object closes nothing.
 */
#include "app/capture/CaptureFiles.h"

#include "CTSProtocol/PCAPCapture.h"
#include "CTSProtocol/PoloError.h"
#include "app/files/OutputFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace tg {

namespace {

// lstat does not follow links, so a symbolic link whose target is gone still counts as a taken
// name, just as it does for O_EXCL.
bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

bool anyExists(const std::string& path) {
    return exists(path) || exists(path + CaptureFiles::rawSuffix) || exists(path + CaptureFiles::notesSuffix);
}

constexpr const char* takenMessage = "Capture or sidecar already exists. Choose a new filename.";

// O_EXCL: a file that appeared since validation makes creation fail instead of
// being overwritten. -1 when `yield` and the name is taken.
int createFile(const std::string& path, bool yield) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && !(yield && errno == EEXIST)) throw systemError("Cannot create ", path);
    return fd;
}

// Removes a file this capture has just created, unless something else stands at its
// name by now.
void removeOwn(const std::string& path, int fd) {
    // Device and inode together identify a file, so equal pairs show that the name still leads to
    // the open file.
    struct stat opened, named;
    if (::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
        opened.st_ino == named.st_ino)
        ::unlink(path.c_str());
}

} // namespace

std::string CaptureFiles::validate(const std::string& path) {
    std::string normalised = validatePath(path, "pcap");
    if (anyExists(normalised)) throw cts::PoloError(takenMessage);
    return normalised;
}

std::string CaptureFiles::numbered(const std::string& path, int number) {
    const std::filesystem::path p(path);
    return (p.parent_path() / (p.stem().string() + "-" + std::to_string(number) + p.extension().string())).string();
}

CaptureFiles::CaptureFiles(const std::string& path, Naming naming) {
    if (naming == Naming::exact) {
        path_ = validate(path);
        create(false);
        return;
    }
    const std::string base = validatePath(path, "pcap");
    for (int number = 1; number <= maxNumber; ++number) {
        // Number 1 is the plain name, so the first alternative ends in "-2". When create returns
        // false, all three descriptors are -1 again, ready for the next round.
        path_ = number == 1 ? base : numbered(base, number);
        if (!anyExists(path_) && create(true)) return;
    }
    throw cts::PoloError(takenMessage);
}

bool CaptureFiles::create(bool yield) {
    try {
        std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    } catch (const std::filesystem::filesystem_error& error) {
        throw cts::PoloError(error.what());
    }
    pcap_ = createFile(path_, yield);
    if (pcap_ < 0) return false;
    try {
        writeAll(pcap_, cts::PCAPCapture::header);
        raw_ = createFile(path_ + rawSuffix, yield);
        if (raw_ >= 0) notes_ = createFile(path_ + notesSuffix, yield);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the descriptors
        // must be closed here.
        close();
        throw;
    }
    if (raw_ >= 0 && notes_ >= 0) return true;
    // Another program took a sidecar's name: this name is theirs, so what was made for it goes.
    removeOwn(path_, pcap_);
    // Removal comes before closing because it needs the open descriptor for comparison. The record
    // sidecar is created last, so on this path it was never made.
    if (raw_ >= 0) removeOwn(path_ + rawSuffix, raw_);
    close();
    return false;
}

CaptureFiles::~CaptureFiles() { close(); }

CaptureFiles::CaptureFiles(CaptureFiles&& other) noexcept
    : path_(std::move(other.path_)),
      pcap_(std::exchange(other.pcap_, -1)),
      raw_(std::exchange(other.raw_, -1)),
      notes_(std::exchange(other.notes_, -1)) {}

CaptureFiles& CaptureFiles::operator=(CaptureFiles&& other) noexcept {
    // Without this test, assigning an object to itself would close its own files.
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
        writeAll(pcap_, cts::PCAPCapture::encoded(cts::CapturedPacket{epochUS, record.channel, record.mac},
                                                  record.rssi, record.lqi));
}

void CaptureFiles::close() noexcept {
    // Going through pointers resets the members themselves, so a later call cannot close a
    // descriptor number that the system has since given to another file.
    for (int* fd : {&pcap_, &raw_, &notes_}) {
        if (*fd >= 0) {
            ::fsync(*fd);
            ::close(*fd);
        }
        *fd = -1;
    }
}

} // namespace tg
