/*
 * Works out where output files belong, turns a typed path into a checked absolute one, and writes
 * files so that a reader of the target never meets half-written content. The home directory found
 * here feeds the default folders and the "~" expansion in path checking. Writing goes through a
 * temporary beside the target, which then takes or is linked to the final name, and an owning
 * struct removes it on failure. The leftover sweep recognises temporaries by the same name prefix
 * the writer uses, so the two must change together. Failed system calls mostly surface as
 * cts::PoloError carrying the errno text.
 */
#include "app/files/OutputFiles.h"

#include "CTSProtocol/CompactJSON.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ctime>
#include <pwd.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace tg {

namespace {

// A null `user` looks up the current uid. An empty result covers an unknown user, a failed lookup
// and a missing directory alike, so callers test only for empty. The entry's strings point into
// `buffer`, so the directory is copied into the returned string before the buffer goes.
std::string passwordHome(const char* user) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 when it has no suggestion, hence the fixed fallback size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int result = user ? ::getpwnam_r(user, &entry, buffer.data(), buffer.size(), &found)
                      : ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (result != 0 || !found || !found->pw_dir) return {};
    return found->pw_dir;
}

// "~" or "~/…" is the current user's home, "~name/…" that user's; an unknown user
// leaves the path as it is (and so relative).
std::string expandTilde(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    const auto slash = path.find('/');
    // For "~pool/a.txt" the slash is at 5, so four characters from index 1 give "pool"; "~" and
    // "~/a.txt" give an empty name, meaning the current user.
    const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string home = user.empty() ? homeDirectory().string() : passwordHome(user.c_str());
    if (home.empty()) return path;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    const std::string rest = slash == std::string::npos ? std::string() : path.substr(slash);
    // With a home of "/" the rest already starts with a slash, so "~/a.txt" becomes "/a.txt" and
    // not "//a.txt".
    return home == "/" && !rest.empty() ? rest : home + rest;
}

// The text after the last "." of the last path component, in lower case.
std::string extension(const std::string& path) {
    // Trailing slashes are skipped, so "/out/Clock.TXT/" still gives "txt". Unlike
    // std::filesystem's extension(), a name that is only ".txt" counts as having one.
    const auto end = path.find_last_not_of('/');
    if (end == std::string::npos) return {};
    const auto start = path.rfind('/', end) + 1;
    const std::string name = path.substr(start, end + 1 - start);
    const auto dot = name.rfind('.');
    std::string result = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// The temporary of `filename` is this + six characters from mkstemp.
std::string temporaryPrefix(const std::string& filename) { return "." + filename + "."; }

// Owns the temporary file until it is published: closes and removes it on every way out.
struct Temporary {
    int fd = -1;
    std::string name;

    // An empty name means there is nothing to remove: either no file was created or it has already
    // been renamed into place.
    ~Temporary() {
        if (fd >= 0) ::close(fd);
        if (!name.empty()) ::unlink(name.c_str());
    }
};

} // namespace

fs::path homeDirectory() {
    // A relative $HOME would put every default file under whatever folder the app
    // happened to start in.
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return home;
    if (const std::string entry = passwordHome(nullptr); !entry.empty() && entry[0] == '/') return entry;
    std::error_code ignored;
    // Last resort: a relative $HOME is resolved against the working directory, and an unset or
    // empty one becomes "/".
    return fs::absolute(home && *home ? home : "/", ignored);
}

fs::path defaultOutputDirectory(const fs::path& home) {
    std::error_code ignored;
    const fs::path absolute = fs::absolute(home, ignored);
    return (absolute.empty() ? home : absolute) / "Documents";
}

fs::path defaultCaptureDirectory(const fs::path& home) { return defaultOutputDirectory(home) / "Kestrin Captures"; }

std::map<std::string, std::string> defaultTextPaths(const fs::path& directory) {
    std::map<std::string, std::string> paths;
    const fs::path absolute = fs::absolute(directory);
    for (const auto& key : poloFields) paths[key] = (absolute / (key + ".txt")).string();
    return paths;
}

// `suffix` must be lower case and without its dot, because it is compared with the lower-cased
// extension. The text checks come before the file system is touched.
std::string validatePath(const std::string& path, const std::string& suffix) {
    const std::string expanded = expandTilde(path);
    // A NUL byte would end the path at the system call, short of the checked suffix.
    if (expanded.empty() || expanded[0] != '/' || path.find('\0') != std::string::npos ||
        extension(expanded) != suffix)
        throw cts::PoloError("Choose an absolute output path ending in ." + suffix + ".");

    fs::path normal = fs::path(expanded).lexically_normal();
    // A trailing slash leaves the normalised path without a filename: "/out/x/../a.txt/" becomes
    // "/out/a.txt/", and its parent is "/out/a.txt". The root is left alone.
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    std::error_code resolveError;
    fs::path resolved = fs::weakly_canonical(normal, resolveError);
    if (resolveError) resolved = normal; // unresolvable links are left to the attribute check
    const std::string result = resolved.string();

    struct stat status {};
    if (::stat(result.c_str(), &status) != 0) {
        // Nothing at that path yet is acceptable, since atomicFile creates missing folders and the
        // file itself.
        if (errno == ENOENT || errno == ENOTDIR) return result;
        throw systemError(result.c_str());
    }
    if (!S_ISREG(status.st_mode)) throw cts::PoloError("Output is not a regular file: " + result);
    return result;
}

void atomicFile(const std::string& path, cts::ByteView data, bool durable, bool replaceExisting, FileAccess access) {
    const fs::path target(path);
    const fs::path parent = target.parent_path();
    if (!parent.empty()) {
        try {
            fs::create_directories(parent);
        } catch (const fs::filesystem_error& error) {
            throw cts::PoloError(error.what());
        }
    }

    // The temporary shares the target's folder because rename and link cannot cross file systems.
    // For "/out/clock.txt" the prefix is "/out/.clock.txt.".
    const std::string prefix = (parent.empty() ? std::string() : parent.string() + "/") +
                               temporaryPrefix(target.filename().string());
    Temporary temporary;
    if (access == FileAccess::owner) {
        std::string pattern = prefix + "XXXXXX";
        // mkostemp fills in the X's in place and creates the file readable and writable by the
        // owner alone.
        temporary.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (temporary.fd < 0) throw systemError("Cannot create temporary output");
        temporary.name = pattern;
    } else {
        // mkstemp's name, but created like any file so that the umask decides who reads it.
        // One per thread: the recording replaces its document from a thread of its own.
        static thread_local std::mt19937 generator{std::random_device{}()};
        static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        // sizeof counts the closing NUL, so 62 letters and digits give 63, and the highest index
        // is 61.
        std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
        for (int attempt = 0; attempt < 100 && temporary.fd < 0; ++attempt) {
            std::string name = prefix;
            for (int i = 0; i < 6; ++i) name += letters[pick(generator)];
            // O_EXCL refuses a name that already exists, so another writer's temporary is never
            // opened. Only that clash is worth a new name; other errors end the loop.
            temporary.fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (temporary.fd >= 0) temporary.name = std::move(name);
            else if (errno != EEXIST) break;
        }
        if (temporary.fd < 0) throw systemError("Cannot create temporary output");
    }

    writeAll(temporary.fd, data);
    // The flush comes before the rename or link, so the final name is not given to content that
    // failed to reach the disk.
    if (durable && ::fsync(temporary.fd) != 0) throw systemError("Cannot flush output");

    if (replaceExisting) {
        if (::rename(temporary.name.c_str(), path.c_str()) != 0) throw systemError("Cannot replace ", path);
        // The name is gone; removing it again could hit another writer's new temporary.
        temporary.name.clear();
    } else if (::link(temporary.name.c_str(), path.c_str()) != 0) {
        // link fails when `path` exists, which is what keeps an existing file untouched. On
        // success the temporary name is still set, so the destructor removes it and the file keeps
        // its final name.
        throw systemError("Cannot create ", path);
    }
}

void atomicFile(const std::string& path, std::string_view text, bool durable, bool replaceExisting,
                FileAccess access) {
    atomicFile(path, cts::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), durable,
               replaceExisting, access);
}

// Run this only when no write to `path` is under way, because a temporary still in use matches the
// pattern too.
void removeLeftoverTemporaries(const std::string& path) {
    const fs::path target(path);
    const std::string prefix = temporaryPrefix(target.filename().string());
    const std::string parent = target.parent_path().empty() ? "." : target.parent_path().string();
    DIR* folder = ::opendir(parent.c_str());
    if (!folder) return;
    const int fd = ::dirfd(folder);
    while (const dirent* entry = ::readdir(folder)) {
        const std::string_view name = entry->d_name;
        // For "clock.txt" the prefix ".clock.txt." has 11 characters, so only names of exactly 17
        // go on to the letter check.
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
        if (!std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                         [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
            continue;
        struct stat status {};
        // Only what mkstemp makes: a regular file, never a link or a folder of that name.
        if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
            ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(folder);
}

void writeAll(int fd, cts::ByteView data) {
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t result = ::write(fd, data.data() + written, data.size() - written);
        if (result < 0) {
            if (errno == EINTR) continue;
            throw systemError("Write failed");
        }
        // Without this a write that keeps returning zero would loop forever.
        if (result == 0) throw cts::PoloError("Write made no progress.");
        written += static_cast<std::size_t>(result);
    }
}

cts::Bytes jsonBytes(const nlohmann::json& value) {
    // "/" only occurs inside strings, so escaping every one of them is exact.
    const std::string text = cts::compactJSON(value);
    cts::Bytes bytes;
    // One extra byte per slash and one for the line feed, so the buffer is allocated once.
    bytes.reserve(text.size() + static_cast<std::size_t>(std::count(text.begin(), text.end(), '/')) + 1);
    for (const char c : text) {
        if (c == '/') bytes.push_back('\\');
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    bytes.push_back('\n');
    return bytes;
}

// The starting point is arbitrary, so only differences between two readings mean anything.
double monotonic() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Unlike monotonic(), this can jump either way when the system time is set.
std::int64_t wallClockUS() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

cts::PoloError systemError(const char* prefix, std::string_view detail) {
    const int error = errno;
    std::string message(prefix);
    message += detail;
    message += ": ";
    message += std::strerror(error);
    return cts::PoloError(std::move(message));
}

} // namespace tg
