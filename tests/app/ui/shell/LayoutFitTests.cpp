// The on-air window fits an operator's laptop with the desktop fonts operators
// have, at the display scales they use: each font comes through a fontconfig
// file of the test's own that offers only that font, and the window is checked
// by the layout probe in a process of its own (fontconfig is set up once per
// process). A missing font fails the test.

#include "tests/TestFiles.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct DesktopFont {
    const char* family;
    double points; // the desktop's usual UI font size with this font
    std::vector<const char*> files;
    const char* mono; // the fixed-width family beside it
};

// Debian's packages (scripts/setup.sh installs them): DejaVu as Xfce and plain Qt
// have it, Noto as KDE Plasma has it, Liberation, and Cantarell as GNOME has it.
const std::vector<DesktopFont> fonts{
    {"DejaVu Sans", 10,
     {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"},
     "DejaVu Sans Mono"},
    {"Noto Sans", 10,
     {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", "/usr/share/fonts/truetype/noto/NotoSans-Bold.ttf",
      "/usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf", "/usr/share/fonts/truetype/noto/NotoSansMono-Bold.ttf"},
     "Noto Sans Mono"},
    {"Liberation Sans", 10,
     {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
      "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
      "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf",
      "/usr/share/fonts/truetype/liberation2/LiberationMono-Bold.ttf"},
     "Liberation Mono"},
    {"Cantarell", 11,
     {"/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf",
      "/usr/share/fonts/opentype/cantarell/Cantarell-Bold.otf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"},
     "DejaVu Sans Mono"},
};

// A fontconfig configuration that knows only `font`'s files, copied into `dir`,
// and gives it for every sans-serif and monospace request.
fs::path fontconfigFor(const DesktopFont& font, const fs::path& dir) {
    const auto files = dir / "fonts";
    fs::create_directories(files);
    for (const char* file : font.files) {
        EXPECT_TRUE(fs::exists(file)) << file << " is missing: scripts/setup.sh installs it";
        fs::create_symlink(file, files / fs::path(file).filename());
    }
    const auto conf = dir / "fonts.conf";
    std::ofstream out(conf);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        << "  <dir>" << files.string() << "</dir>\n  <cachedir>" << (dir / "cache").string() << "</cachedir>\n";
    for (const char* generic : {"sans-serif", "Sans Serif", "sans", "serif", "system-ui"})
        out << "  <alias binding=\"same\"><family>" << generic << "</family><prefer><family>" << font.family
            << "</family></prefer></alias>\n";
    for (const char* generic : {"monospace", "Monospace"})
        out << "  <alias binding=\"same\"><family>" << generic << "</family><prefer><family>" << font.mono
            << "</family></prefer></alias>\n";
    out << "</fontconfig>\n";
    return conf;
}

struct Run {
    int status;
    std::string output;
};

Run probe(const fs::path& conf, const char* scale, const DesktopFont& font, const std::string& extra = {}) {
    std::string command = std::string("env QT_QPA_PLATFORM=offscreen FONTCONFIG_FILE='") + conf.string() +
                          "' QT_SCALE_FACTOR=" + scale + " '" + LAYOUT_PROBE + "' --family '" + font.family +
                          "' --point " + std::to_string(font.points) + " " + extra + " 2>&1";
    Run run{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    std::array<char, 4096> buffer{};
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) run.output.append(buffer.data(), n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace

TEST(WindowLayout, OnAirEssentialsFitALaptopInEveryFontAndScale) {
    for (const auto& font : fonts) {
        for (const char* scale : {"1", "1.25", "1.5"}) {
            test_files::TempFolder dir;
            const auto conf = fontconfigFor(font, dir.path);
            const auto run = probe(conf, scale, font);
            EXPECT_EQ(run.status, 0) << font.family << " at scale " << scale << ":\n" << run.output;
            EXPECT_NE(run.output.find(std::string(font.family) + ": 0 fault(s)"), std::string::npos)
                << font.family << " at scale " << scale << ":\n" << run.output;
        }
    }
}

// A venue of four pools on a 1366 x 720 screen: every output's summary and the
// open output's on-air essentials in view at once.
TEST(WindowLayout, FourOutputsFitA1366By720Screen) {
    for (const auto& font : fonts) {
        if (std::string(font.family) != "DejaVu Sans" && std::string(font.family) != "Noto Sans") continue;
        test_files::TempFolder dir;
        const auto conf = fontconfigFor(font, dir.path);
        const auto run = probe(conf, "1", font, "--pools --width 1366 --height 720");
        EXPECT_EQ(run.status, 0) << font.family << ":\n" << run.output;
        EXPECT_NE(run.output.find(std::string(font.family) + ": 0 fault(s)"), std::string::npos)
            << font.family << ":\n" << run.output;
    }
}
