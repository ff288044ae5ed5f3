#pragma once
// Shared set-up of the UI tests: the manual clock, fresh application, device and screen, and a
// key window (375 x 667) whose root controller is a plain one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

namespace uitest {

// The stage every UI test plays on: the manual clock, fresh application, device and screen
// (375 x 667) and a key window whose root controller is a plain one.
inline void setUpStage(std::shared_ptr<platform::ViewController>& root, std::shared_ptr<platform::Window>& window) {
  platform::Clock::useManualClock();
  platform::Application::shared().resetForTesting();
  platform::Device::current().resetForTesting();
  platform::Screen::main().resetForTesting();
  platform::Screen::main().setSize(375, 667);
  root = platform::ViewController::make();
  window = platform::Window::make();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
}

// Takes the stage down again; the main queue should have been run first.
inline void tearDownStage(std::shared_ptr<platform::ViewController>& root, std::shared_ptr<platform::Window>& window) {
  window.reset();
  root.reset();
  platform::Application::shared().resetForTesting();
  platform::Device::current().resetForTesting();
  platform::Screen::main().resetForTesting();
}

class UIKitTest : public ::testing::Test {
 protected:
  void SetUp() override { setUpStage(root, window); }
  void TearDown() override {
    platform::MainLoop::runUntilIdle();
    tearDownStage(root, window);
    platform::Clock::useRealClock();
  }

  std::shared_ptr<platform::ViewController> root;
  std::shared_ptr<platform::Window> window;
};

// A controller that logs its life cycle into a shared list, prefixed by its name.
class RecordingController : public platform::ViewController {
 public:
  RecordingController(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  static std::shared_ptr<RecordingController> make(std::string name, std::vector<std::string>& log) {
    return std::make_shared<RecordingController>(std::move(name), log);
  }
  void viewDidLoad() override { log_.push_back(name_ + ".viewDidLoad"); }
  void viewWillAppear(bool animated) override { log_.push_back(name_ + ".viewWillAppear" + flag(animated)); }
  void viewDidAppear(bool animated) override { log_.push_back(name_ + ".viewDidAppear" + flag(animated)); }
  void viewWillDisappear(bool animated) override { log_.push_back(name_ + ".viewWillDisappear" + flag(animated)); }
  void viewDidDisappear(bool animated) override { log_.push_back(name_ + ".viewDidDisappear" + flag(animated)); }
  void viewWillLayoutSubviews() override { log_.push_back(name_ + ".viewWillLayoutSubviews"); }
  void viewDidLayoutSubviews() override { log_.push_back(name_ + ".viewDidLayoutSubviews"); }

 private:
  static std::string flag(bool animated) { return animated ? "(animated)" : ""; }
  std::string name_;
  std::vector<std::string>& log_;
};

}  // namespace uitest
