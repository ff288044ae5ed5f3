/*
 * Gives a controller its view on first use, and lets one controller present another over the
 * window and dismiss it again. presented_ holds the next controller strongly and presenting_
 * points back weakly, so a chain is owned from its presenter upwards. present and dismiss send the
 * "will" callbacks at once; the "did" half runs in finishPresentation or finishDismissal, either
 * directly or when a TransitionCoordinator's timer fires. While a coordinator is set on a
 * controller, further presentations and dismissals on it are refused.
 */
#include "platform/uikit/ViewController.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/foundation/Clock.h"
#include "platform/uikit/MainThread.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/Window.h"

namespace platform {

// Shared ownership is required: present, dismiss and their finish steps call shared_from_this,
// which throws when no shared_ptr owns the controller.
std::shared_ptr<ViewController> ViewController::make(std::string nibName, std::optional<Bundle> bundle) {
  return std::make_shared<ViewController>(std::move(nibName), std::move(bundle));
}

ViewController::ViewController(std::string nibName, std::optional<Bundle> bundle)
    : nibName_(std::move(nibName)), nibBundle_(std::move(bundle)) {}

ViewController::~ViewController() = default;

void ViewController::warn(const std::string& message) {
  std::fprintf(stderr, "[platform.uikit] Warning: %s\n", message.c_str());
}

// loadingView_ catches a loadView that asks for view() itself, which would otherwise recurse
// without end. It is cleared before viewDidLoad, so that callback may use view().
const std::shared_ptr<View>& ViewController::view() {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!view_) {
    if (loadingView_) {
      std::fprintf(stderr, "[platform.uikit] a controller's view was asked for while it loads\n");
      std::abort();
    }
    loadingView_ = true;
    loadView();
    loadingView_ = false;
    if (!view_) {
      std::fprintf(stderr, "[platform.uikit] loadView() set no view\n");
      std::abort();
    }
    viewDidLoad();
  }
  return view_;
}

// The back pointer is weak because the controller owns the view, and a strong one would form a
// cycle. Unlinking the old view first also gives the right result when the same view is set again.
void ViewController::setView(std::shared_ptr<View> view) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (view_) view_->viewController_.reset();
  view_ = std::move(view);
  if (view_) view_->viewController_ = weak_from_this();
}

// An empty nibName_ yields a plain view of the screen's size; otherwise the layout comes from
// nibBundle_, or from the main bundle if none was given. Either way it must end in setView, since
// view() aborts if view_ is still null.
void ViewController::loadView() {
  if (nibName_.empty()) {
    const auto b = Screen::main().bounds();
    setView(View::make(Rect(b.x, b.y, b.width, b.height)));
    return;
  }
  const Bundle bundle = nibBundle_ ? *nibBundle_ : Bundle::main();
  LayoutResult result = LayoutLoader::load(bundle, nibName_, *this);
  if (!result.root) {
    // The layouts ship with the program: a missing or broken one is a broken build.
    std::fprintf(stderr, "[platform.uikit] Could not load the layout \"%s\" from %s: %s\n", nibName_.c_str(),
                 bundle.resourcePath().c_str(), result.error.c_str());
    std::abort();
  }
  setView(std::move(result.root));
}

// present reads the style once, into coversPresenter_, so a change made while the controller is on
// show counts from its next presentation.
void ViewController::setModalPresentationStyle(ModalPresentationStyle style) {
  PLATFORM_ASSERT_MAIN_THREAD();
  modalPresentationStyle_ = style;
}

void ViewController::setModalPresentationCapturesStatusBarAppearance(bool captures) {
  PLATFORM_ASSERT_MAIN_THREAD();
  capturesStatusBar_ = captures;
}

// Called twice per appearance, first with finish false and then with finish true. appeared_ is set
// just before viewDidAppear, so that callback already sees it.
void ViewController::appear(bool animated, bool finish) {
  if (!finish) {
    viewWillAppear(animated);
  } else {
    appeared_ = true;
    viewDidAppear(animated);
  }
}

// Mirrors appear: appeared_ keeps its value through viewWillDisappear and is cleared before
// viewDidDisappear.
void ViewController::disappear(bool animated, bool finish) {
  if (!finish) {
    viewWillDisappear(animated);
  } else {
    appeared_ = false;
    viewDidDisappear(animated);
  }
}

// Reads view_ rather than view(), so a layout pass does not load a view.
void ViewController::layoutRoot() {
  if (view_) view_->layoutIfNeeded();
}

// The refusals come before any state changes, so a false return leaves both controllers as they
// were, and completion is not called.
bool ViewController::present(const std::shared_ptr<ViewController>& controller, bool animated,
                             std::function<void()> completion) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (!controller || controller.get() == this) {
    warn("Application tried to present a null or the presenting controller modally.");
    return false;
  }
  auto self = shared_from_this();
  if (coordinator_) {
    warn("Attempt to present while a presentation or dismissal is in progress.");
    return false;
  }
  if (presented_) {
    warn("Attempt to present a controller on one which is already presenting.");
    return false;
  }
  const auto window = isViewLoaded() ? view_->window() : nullptr;
  if (!window) {
    warn("Attempt to present a controller on one whose view is not in the window hierarchy.");
    return false;
  }
  // A controller has one place at a time. Presenting it again would overwrite presenting_ while
  // its first presenter still holds it.
  if (controller->presenting_.lock() || controller->isWindowRoot_ ||
      (controller->isViewLoaded() && controller->view_->window())) {
    warn("Application tried to present a controller that is already presented or in a window.");
    return false;
  }

  // The links are set before the view loads, so they already hold in viewDidLoad, and a nested
  // present on this controller is refused because presented_ is set.
  presented_ = controller;
  controller->presenting_ = self;
  // Fixed here for the whole presentation: the finish step and the later dismissal must agree on
  // whether the presenter's view was taken out.
  controller->coversPresenter_ = controller->modalPresentationStyle_ == ModalPresentationStyle::FullScreen;
  controller->loadViewIfNeeded();
  controller->beingPresented_ = true;
  std::shared_ptr<TransitionCoordinator> coordinator;
  // Set before the appearance callbacks, so a present or dismiss made from them on either
  // controller is refused until the transition ends.
  if (animated) {
    coordinator = std::make_shared<TransitionCoordinator>(true, kTransitionDuration);
    coordinator_ = coordinator;
    controller->coordinator_ = coordinator;
  }
  controller->appear(animated, false);
  if (controller->coversPresenter_) disappear(animated, false);
  window->addSubview(controller->view_);
  controller->view_->setFrame(window->bounds());
  controller->layoutRoot();
  if (!animated) {
    finishPresentation(controller, false, completion);
  } else {
    // Weak references, so a running transition does not keep the controllers alive. completion
    // goes to the coordinator as its last callback; handing it to finishPresentation as well would
    // run it twice.
    std::weak_ptr<ViewController> weakSelf = self, weakPresented = controller;
    coordinator->start(
        [weakSelf, weakPresented] {
          auto strongSelf = weakSelf.lock();
          auto presented = weakPresented.lock();
          if (strongSelf && presented) strongSelf->finishPresentation(presented, true, nullptr);
        },
        std::move(completion));
  }
  return true;
}

void ViewController::finishPresentation(const std::shared_ptr<ViewController>& presented, bool animated,
                                        const std::function<void()>& completion) {
  auto self = shared_from_this();
  // Released before viewDidAppear, so that callback may present or dismiss at once.
  coordinator_.reset();
  presented->coordinator_.reset();
  presented->beingPresented_ = false;
  presented->appear(animated, true);
  // viewDidAppear may already have dismissed the controller without animation. presented_ then no
  // longer matches, and the presenter's view, which is back on show, must stay.
  if (presented->coversPresenter_ && presented_ == presented) {
    if (view_ && view_->superview()) view_->removeFromSuperview();
    disappear(animated, true);
  }
  if (completion) completion();
}

bool ViewController::dismiss(bool animated, std::function<void()> completion) {
  PLATFORM_ASSERT_MAIN_THREAD();
  auto self = shared_from_this();
  if (!presented_) {
    if (auto presenter = presenting_.lock()) return presenter->dismiss(animated, std::move(completion));
    warn("Attempt to dismiss from a controller that presents nothing and is not presented.");
    return false;
  }
  std::vector<std::shared_ptr<ViewController>> chain;
  // Gathers the chain nearest first and checks each link before anything changes, so a refusal
  // leaves no half-dismissed chain.
  for (auto c = presented_; c; c = c->presented_) {
    if (c->coordinator_ || coordinator_) {
      warn("Attempt to dismiss while a presentation or dismissal is in progress.");
      return false;
    }
    chain.push_back(c);
  }
  // Topmost first, the reverse of the order in which they were presented.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    (*it)->beingDismissed_ = true;
    (*it)->disappear(animated, false);
  }
  const bool uncover = presented_->coversPresenter_;
  if (uncover) {
    // The presenter's view comes back under the one that covered it.
    if (auto window = presented_->view_ ? presented_->view_->window() : nullptr; window && view_ && !view_->superview()) {
      // Inserting at the covering view's index pushes that view up by one: [X, cover], with cover
      // at 1, becomes [X, presenter, cover].
      const auto& list = window->subviews();
      const auto at = std::find(list.begin(), list.end(), presented_->view_);
      window->insertSubview(view_, static_cast<std::size_t>(at - list.begin()));
      view_->setFrame(window->bounds());
    }
    appear(animated, false);
  }
  if (!animated) {
    finishDismissal(std::move(chain), false, completion);
    return true;
  }
  auto coordinator = std::make_shared<TransitionCoordinator>(true, kTransitionDuration);
  // Presenter and chain share one coordinator, so a new present or dismiss on any of them is
  // refused until finishDismissal clears it.
  coordinator_ = coordinator;
  for (const auto& c : chain) c->coordinator_ = coordinator;
  std::weak_ptr<ViewController> weakSelf = self;
  std::vector<std::weak_ptr<ViewController>> weakChain(chain.begin(), chain.end());
  coordinator->start(
      [weakSelf, weakChain] {
        auto strongSelf = weakSelf.lock();
        if (!strongSelf) return;
        std::vector<std::shared_ptr<ViewController>> strongChain;
        for (const auto& w : weakChain)
          if (auto c = w.lock()) strongChain.push_back(c);
        strongSelf->finishDismissal(std::move(strongChain), true, nullptr);
      },
      std::move(completion));
  return true;
}

// Waits for a running transition where dismiss would refuse. The queued retry holds self strongly,
// so the controller lives until then. With no presenter there is nothing to end, and completion
// runs at once.
void ViewController::dismissOnceTransitionsEnd(bool animated, std::function<void()> completion) {
  PLATFORM_ASSERT_MAIN_THREAD();
  auto self = shared_from_this();
  const auto presenter = presenting_.lock();
  if (!presenter) {
    if (completion) completion();
    return;
  }
  // The transitions that would make the presenter refuse: its own and those of the chain.
  auto running = presenter->coordinator_;
  // The first coordinator found is enough, as the retry searches again.
  for (auto c = self; !running && c; c = c->presented_) running = c->coordinator_;
  // A false result means that transition has already completed and nothing was queued, so the
  // dismissal is tried right away.
  if (running && running->animateAlongsideTransition(nullptr, [self, animated, completion] {
        // Looked up again: the transition may have changed the chain, or ended this
        // controller's presentation itself.
        self->dismissOnceTransitionsEnd(animated, completion);
      })) {
    return;
  }
  // Nothing can refuse now; should it anyway, the caller still hears of the end.
  if (!presenter->dismiss(animated, completion) && completion) completion();
}

void ViewController::finishDismissal(std::vector<std::shared_ptr<ViewController>> chain, bool animated,
                                     const std::function<void()>& completion) {
  auto self = shared_from_this();
  coordinator_.reset();
  // Read before the loop, while the chain is still intact.
  const bool uncover = !chain.empty() && chain.front()->coversPresenter_;
  // Views leave their parent before viewDidDisappear, and beingDismissed_ and presenting_ still
  // hold during that callback. The strong references in chain keep the controllers alive while the
  // presented_ links are cut.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto& c = *it;
    c->coordinator_.reset();
    if (c->view_) c->view_->removeFromSuperview();
    c->disappear(animated, true);
    c->beingDismissed_ = false;
    c->presented_.reset();
    c->presenting_.reset();
  }
  // Cleared before viewDidAppear, so the uncovered presenter can present again from it.
  presented_.reset();
  if (uncover) {
    layoutRoot();
    appear(animated, true);
  }
  if (completion) completion();
}

// ---------------------------------------------------------------- coordinator

TransitionCoordinator::TransitionCoordinator(bool animated, double duration) : animated_(animated), duration_(duration) {}

TransitionCoordinator::~TransitionCoordinator() = default;

// The timer holds the coordinator weakly: an owner has to keep it until the timer fires, or
// neither callback runs.
void TransitionCoordinator::start(std::function<void()> finish, std::function<void()> last) {
  finish_ = std::move(finish);
  last_ = std::move(last);
  timer_ = Timer::scheduleOnce(duration_, [weak = weak_from_this()] {
    if (auto strong = weak.lock()) strong->complete();
  });
}

// The animation runs inside this call, and completions run later in the order they were added. A
// false return means neither was run or kept.
bool TransitionCoordinator::animateAlongsideTransition(std::function<void()> animation,
                                                       std::function<void()> completion) {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (completed_) return false;
  if (animation) animation();
  if (completion) completions_.push_back(std::move(completion));
  return true;
}

// finish brings the controllers to their final state, then the registered completions run, then
// the caller's own. completed_ is set first, so a callback cannot add to a list that has already
// been taken.
void TransitionCoordinator::complete() {
  PLATFORM_ASSERT_MAIN_THREAD();
  if (completed_) return;
  completed_ = true;
  auto self = shared_from_this();  // the controllers drop their hold on it in finish
  timer_.reset();
  if (auto finish = std::exchange(finish_, nullptr)) finish();
  for (auto& completion : std::exchange(completions_, {}))
    if (completion) completion();
  if (auto last = std::exchange(last_, nullptr)) last();
}

}  // namespace platform
