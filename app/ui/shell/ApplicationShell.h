#pragma once

#include "app/service/ServiceEndpoint.h"
#include "app/ui/model/CompanionModel.h"
#include "app/ui/model/FileDialogs.h"

#include <functional>
#include <memory>

namespace tg {

class CompanionModel;
class MainWindow;

using ServiceFactory = std::function<std::shared_ptr<ServiceEndpoint>()>;

// The program around the window: one model (which starts the service) shown in
// one window, and exactly one service shutdown when the application quits, by
// the menu, the keyboard, closing the window or a termination signal.
// Needs a QApplication.
class ApplicationShell {
public:
    ApplicationShell(std::shared_ptr<ServiceEndpoint> service, std::unique_ptr<FileDialogs> dialogs,
                     CompanionEnvironment environment = {});
    ~ApplicationShell();
    ApplicationShell(const ApplicationShell&) = delete;
    ApplicationShell& operator=(const ApplicationShell&) = delete;

    // Shows the window in front of the others.
    void show();

    CompanionModel& model() const { return *model_; }
    MainWindow& window() const { return *window_; }

private:
    std::unique_ptr<CompanionModel> model_;
    std::unique_ptr<MainWindow> window_;
};

// Runs the whole application; returns when it ends.
int runApplication(int argc, char** argv, const ServiceFactory& makeService);

} // namespace tg
