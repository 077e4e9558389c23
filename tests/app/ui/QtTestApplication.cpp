/*
 * Registers a global test environment during static initialisation, so that a QApplication exists
 * before the first test and goes after the last.
 */
#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <memory>

namespace {

// One QApplication for the whole test binary, on Qt's offscreen platform.
class QtTestApplication : public ::testing::Environment {
public:
    void SetUp() override {
        // Must come before the QApplication, which picks its platform when built. A value already
        // set wins.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    // QApplication keeps references to these, so they are members declared before it.
    int argc_ = 1;
    char name_[8] = "UITests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtTestApplication);

} // namespace
