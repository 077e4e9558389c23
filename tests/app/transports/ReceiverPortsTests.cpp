/*
 * Checks which device paths count as receivers and how the port listing joins them with USB serial
 * numbers. The path table differs between macOS and other systems, and the listing tests are built
 * only off macOS. They need no hardware: a temporary folder holds a fake device directory and a
 * fake sysfs tree, and both roots are passed to the listing. Each tty's `device` link leads into
 * the USB tree, where the serial number is found in a folder further up.
 */
#include "app/transports/ReceiverPorts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace tg;
namespace fs = std::filesystem;

namespace {

// The match is case-sensitive and needs the absolute path from its start: "/dev/ttyacm0",
// "dev/ttyACM0" and "/tmp/dev/ttyACM0" are all refused. On macOS the "cu." name of a modem is
// accepted and its "tty." twin is not.
TEST(ReceiverPorts, SupportedPaths) {
    const std::vector<std::pair<std::string, bool>> table{
#ifdef __APPLE__
        {"/dev/cu.usbmodem14101", true},       {"/dev/cu.usbserial-A1", true},  {"/dev/cu.SLAB_USBtoUART", true},
        {"/dev/cu.wchusbserial1420", true},    {"/dev/tty.usbmodem14101", false}, {"/dev/cu.Bluetooth-Incoming-Port", false},
        {"/dev/cu.slab_usb", false},
#else
        {"/dev/ttyACM0", true},  {"/dev/ttyUSB12", true},         {"/dev/ttyS0", false},
        {"/dev/ttyacm0", false}, {"/dev/tty", false},             {"dev/ttyACM0", false},
        {"/dev/cu.usbmodem14101", false}, {"/tmp/dev/ttyACM0", false},
#endif
    };
    for (const auto& [path, supported] : table) EXPECT_EQ(ReceiverPorts::supportedPath(path), supported) << path;
}

#ifndef __APPLE__
class ReceiverPortsListing : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folders.
        // The remove_all after it clears what an aborted run with the same id may have left.
        root = fs::temp_directory_path() / ("tallyglass-ports-" + std::to_string(::getpid()));
        fs::remove_all(root);
        dev = root / "dev";
        sys = root / "sys";
        fs::create_directories(dev);
        fs::create_directories(sys / "class" / "tty");
    }
    void TearDown() override { fs::remove_all(root); }

    // A plain file is enough, as the listing tests expect such entries to be reported.
    void device(const std::string& name) { std::ofstream(dev / name).put('\0'); }
    // A USB device in the fake sysfs, with its tty `name` at `ttyBelow` under it.
    void usb(const std::string& name, const std::string& usbDevice, const fs::path& ttyBelow,
             std::optional<std::string> serial) {
        const fs::path usbDir = sys / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / usbDevice;
        fs::create_directories(usbDir / ttyBelow);
        std::ofstream(usbDir / "idVendor") << "1915\n";
        if (serial) std::ofstream(usbDir / "serial") << *serial << "\n";
        fs::create_directories(sys / "class" / "tty" / name);
        // The link is relative to the folder that contains it, as in sysfs. For ttyACM0 it reads
        // ../../../devices/ and on down to 1-1/1-1:1.0, so the serial file is one level above its
        // target.
        fs::create_directory_symlink(fs::relative(usbDir / ttyBelow, sys / "class" / "tty" / name),
                                     sys / "class" / "tty" / name / "device");
    }

    fs::path root;
    fs::path dev;
    fs::path sys;
};

TEST_F(ReceiverPortsListing, ListsSupportedDevicesSortedWithReceiverIdsFromSerialNumbers) {
    // Created out of order, so the sorted result cannot come from the order of creation.
    for (const char* name : {"ttyUSB1", "ttyACM1", "ttyS0", "console", "ttyUSB0", "ttyACM0"}) device(name);
    usb("ttyACM0", "1-1", "1-1:1.0", "AA:BB:CC:00:11:22");      // modem class: tty under the interface
    usb("ttyUSB0", "1-2", fs::path("1-2:1.0") / "ttyUSB0", "000000000000"); // not a receiver id
    usb("ttyACM1", "1-3", "1-3:1.0", std::nullopt);             // no serial number
    usb("ttyS0", "1-4", "1-4:1.0", "0123456789ab");             // not a supported device
    // ttyUSB1 has no sysfs entry at all.

    const auto ports = ReceiverPorts::available(dev.string(), sys.string());
    const auto path = [&](const char* name) { return (dev / name).string(); };
    // The comparison is exact, so a port without a usable serial number must lack the receiver_id
    // key altogether. The id is the serial number without colons and in lower case:
    // AA:BB:CC:00:11:22 becomes aabbcc001122.
    const std::vector<PortEntry> expected{
        {{"path", path("ttyACM0")}, {"label", path("ttyACM0")}, {"receiver_id", "aabbcc001122"}},
        {{"path", path("ttyACM1")}, {"label", path("ttyACM1")}},
        {{"path", path("ttyUSB0")}, {"label", path("ttyUSB0")}},
        {{"path", path("ttyUSB1")}, {"label", path("ttyUSB1")}},
    };
    EXPECT_EQ(ports, expected);

    // A serial number on the USB device of a USB-to-serial bridge, two levels up.
    fs::remove(sys / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / "1-2" / "serial");
    std::ofstream(sys / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / "1-2" / "serial") << "0123456789AB\n";
    // Index 2 is ttyUSB0 in the sorted list. Its link ends at 1-2/1-2:1.0/ttyUSB0, so the search
    // has to climb past the interface folder to reach the serial file in 1-2.
    EXPECT_EQ(ReceiverPorts::available(dev.string(), sys.string())[2].at("receiver_id"), "0123456789ab");
}

// A missing device folder gives an empty list rather than an error, while a missing sysfs costs
// only the id and the port stays listed.
TEST_F(ReceiverPortsListing, MissingFoldersGiveEmptyListsOrNoIds) {
    EXPECT_TRUE(ReceiverPorts::available((root / "absent").string(), sys.string()).empty());
    device("ttyACM0");
    const auto ports = ReceiverPorts::available(dev.string(), (root / "no-sysfs").string());
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_FALSE(ports[0].contains("receiver_id"));
}
#endif

} // namespace
