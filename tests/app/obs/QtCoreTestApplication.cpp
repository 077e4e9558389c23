#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

// One application object for the whole test binary; sockets run on its event loop.
class QtCoreTestApplication : public ::testing::Environment {
public:
    void SetUp() override { app_ = std::make_unique<QCoreApplication>(argc_, argv_); }
    void TearDown() override {
        // Before exit handlers run: Qt's own globals are gone by then.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        app_.reset();
    }

private:
    int argc_ = 1;
    char name_[10] = "ObsTests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new QtCoreTestApplication);

} // namespace
