#pragma once
// The offer wall and the rewardable popup through the facade: the facade fixture plus a key
// window to present over, a delegate that also records clicks, and an application that records
// the URLs it is asked to open, all into the one event log.
#include <memory>
#include <string>

#include "Facade/FacadeTestSupport.h"
#include "UserInterface/Shared/Views/WebView.h"
#include "platform/network/Reachability.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"
#include "platform/webkit/WebEngineView.h"

namespace velantrix::facade_testing {

class ClickRecordingDelegate : public RecordingDelegate {
 public:
  explicit ClickRecordingDelegate(std::shared_ptr<testsupport::EventLog> log) : RecordingDelegate(log), log_(log) {}
  void didReceiveClick(const std::string& placementID) override {
    log_->add("didReceiveClick " + placementID + " [" + queueName() + "]");
  }

 private:
  std::shared_ptr<testsupport::EventLog> log_;
};

class OfferScreensFixture : public FacadeFixture {
 protected:
  void SetUp() override {
    FacadeFixture::SetUp();
    platform::Application::shared().resetForTesting();
    platform::Device::current().resetForTesting();
    platform::Screen::main().resetForTesting();
    platform::Screen::main().setSize(375, 667);
    platform::Reachability::resetForTesting();
    platform::Reachability::setStatusOverride(platform::Reachability::NetworkStatus::ReachableViaWiFi);
    platform::Application::shared().setOpenURLHandler([this](const platform::URL& url) {
      events.add("open " + url.absoluteString());
      return true;
    });
    root = platform::ViewController::make();
    window = platform::Window::make();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    Velantrix::setDelegate(clickDelegate);
  }
  void TearDown() override {
    FacadeFixture::TearDown();
    window.reset();
    root.reset();
    platform::Reachability::resetForTesting();
    platform::Application::shared().resetForTesting();
    platform::Device::current().resetForTesting();
    platform::Screen::main().resetForTesting();
  }

  // The engine behind a kit web view (whichever the system version chose).
  static platform::WebEngineView& engine(WebView& webView) {
    if (webView.wkWebView()) return *webView.wkWebView();
    return *webView.uiWebView();
  }
  // The user taps a link on the page; runs the main queue afterwards.
  static void tap(WebView& webView, const std::string& link) {
    auto url = platform::URL::parse(link);
    ASSERT_TRUE(url) << link;
    engine(webView).clickLinkForTesting(*url);
    platform::MainLoop::runUntilIdle();
  }

  std::shared_ptr<platform::ViewController> root;
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<ClickRecordingDelegate> clickDelegate = std::make_shared<ClickRecordingDelegate>(eventLog);
};

}  // namespace velantrix::facade_testing
