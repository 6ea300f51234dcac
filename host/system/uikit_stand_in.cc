/*
 * Stands in for the platform's UI layer on the host. applicationMain builds the delegate by name
 * from the class registry, launches it, connects one window scene, becomes active, runs the main
 * loop and then terminates. Windows and the "Main" storyboard that the delegate asks for journal
 * each call, and making a window key loads a BridgeViewController root's view. The application
 * object posts a device token on the main queue, reusing a kept token of the right length.
 * delegate_ is set only while applicationMain runs, so the device-channel methods return nothing
 * or false outside it.
 */
#include "host/system/uikit_stand_in.h"

#include <cstdio>

#include "host/wire/wire.h"
#include "platform/crypto.h"

namespace host {

namespace {

constexpr std::string_view kComponent = "uikit";
constexpr std::string_view kMainStoryboardName = "Main";
// The kept hex form is twice this length, 64 digits, which keptRule checks.
constexpr std::size_t kDeviceTokenBytes = 32;

// These empty scene, session and options objects are built as locals and handed to
// sceneWillConnect; they carry no state.
class HostWindowScene final : public platform::WindowScene {};
class HostSceneSession final : public platform::SceneSession {};
class HostConnectionOptions final : public platform::SceneConnectionOptions {};

class HostWindow final : public platform::Window {
 public:
  explicit HostWindow(Journal& journal) : journal_(journal) {}

  void setRootViewController(std::shared_ptr<platform::ViewController> controller) override {
    journal_.append(std::string(kComponent), "setRootViewController");
    root_ = std::move(controller);
  }
  std::shared_ptr<platform::ViewController> rootViewController() const override { return root_; }
  void makeKeyAndVisible() override {
    journal_.append(std::string(kComponent), "makeKeyAndVisible");
    // Only a BridgeViewController root has its view loaded here; other roots are stored but left
    // untouched, and repeated calls load nothing new.
    if (auto* bridgeController = dynamic_cast<BridgeViewController*>(root_.get())) {
      bridgeController->loadViewIfNeeded();
    }
  }

 private:
  Journal& journal_;
  std::shared_ptr<platform::ViewController> root_;
};

class MainStoryboard final : public platform::Storyboard {
 public:
  MainStoryboard(Journal& journal, HostUIKit::ViewControllerFactory factory)
      : journal_(journal), factory_(std::move(factory)) {}
  std::shared_ptr<platform::ViewController> instantiateInitialViewController() override {
    journal_.append(std::string(kComponent), "instantiateInitialViewController");
    // With no factory the storyboard has no initial controller and returns null.
    return factory_ ? factory_() : nullptr;
  }

 private:
  Journal& journal_;
  HostUIKit::ViewControllerFactory factory_;
};

}  // namespace

void HostClassRegistry::registerClass(std::string name, Factory factory) {
  MutexLock lock(mutex_);
  // Registering a name again replaces its earlier factory.
  factories_[std::move(name)] = std::move(factory);
}

std::shared_ptr<platform::Responder> HostClassRegistry::create(std::string_view name) const {
  Factory factory;
  {
    MutexLock lock(mutex_);
    auto it = factories_.find(name);
    if (it == factories_.end()) return nullptr;
    // The factory is copied out so that it runs after the lock is released, keeping mutex_ a leaf
    // lock even if the factory uses the registry.
    factory = it->second;
  }
  return factory();
}

bool HostAppDelegateProxy::openUrl(platform::Application&, const std::string& url,
                                   const platform::OpenUrlOptions& options) {
  journal_.append("appDelegateProxy", "openUrl", {{"url", url}, {"options", options}});
  // Returns the last value setAnswers stored, or true until then.
  return openUrlAnswer_.load();
}

bool HostAppDelegateProxy::continueUserActivity(platform::Application&,
                                                const platform::UserActivity& activity,
                                                platform::RestorationHandler) {
  journal_.append("appDelegateProxy", "continueActivity",
                  {{"activityType", activity.activityType}});
  return continueActivityAnswer_.load();
}

void HostAppDelegateProxy::setAnswers(std::optional<bool> openUrl,
                                      std::optional<bool> continueActivity) {
  // Each answer is its own atomic, so the two are not updated as one.
  if (openUrl) openUrlAnswer_ = *openUrl;
  if (continueActivity) continueActivityAnswer_ = *continueActivity;
}

void HostApplication::registerForRemoteNotifications() {
  journal_.append("application", "registerForRemoteNotifications");
  // The work runs later on the main queue, so the token is posted after this call returns.
  mainQueue_.async([this] {
    mainThread_.check("HostApplication::registerForRemoteNotifications");
    platform::Bytes token;
    if (std::optional<platform::JsValue> kept = kept_.read("deviceToken");
        kept && kept->isString()) {
      // A kept value that is not valid hex becomes empty bytes, and one of the wrong length, say
      // 16 bytes, fails the size check below; either way a fresh token replaces it.
      token = wire::bytesFromHex(*kept->asString()).value_or(platform::Bytes());
    }
    if (token.size() != kDeviceTokenBytes) {
      token.assign(kDeviceTokenBytes, 0);
      // If the random source fails, nothing is written or posted, and the error goes only to
      // stderr.
      if (Result<> filled = random_.fill(token); !filled) {
        std::fprintf(stderr, "app: no device token is posted: %s\n",
                     filled.error().message.c_str());
        return;
      }
      kept_.write("deviceToken", platform::lowerHex(token)).wait();  // posted once kept
    }
    notificationCenter_.post(
        {std::string(platform::kRemoteNotificationRegistrationName), token, std::nullopt});
  });
}

KeptScopeRule HostApplication::keptRule() {
  return {
      Keeper::device, "application",
      keptKeys({{"deviceToken", "a string of 64 hex digits", [](const platform::JsValue& value) {
                   const std::string* hex = value.asString();
                   if (hex == nullptr) return false;
                   auto bytes = wire::bytesFromHex(*hex);
                   // Accepts only a string that decodes to exactly 32 bytes, the same test
                   // registerForRemoteNotifications applies before it reuses a kept token.
                   return bytes && bytes->size() == kDeviceTokenBytes;
                 }}})};
}

void BridgeViewController::loadViewIfNeeded() {
  mainThread_.check("BridgeViewController::loadViewIfNeeded");
  if (loaded_) return;
  // loaded_ is set before the callback runs, so a viewDidLoad_ that calls back into
  // loadViewIfNeeded returns at once instead of looping; an empty viewDidLoad_ still marks the
  // view loaded.
  loaded_ = true;
  if (viewDidLoad_) viewDidLoad_();
}

HostUIKit::HostUIKit(Journal& journal, MainRunLoop& loop, platform::ClassRegistry& classes,
                     platform::Application& application,
                     ViewControllerFactory mainInitialController)
    : journal_(journal),
      loop_(loop),
      classes_(classes),
      application_(application),
      mainInitialController_(std::move(mainInitialController)) {}

HostUIKit::~HostUIKit() = default;

int HostUIKit::applicationMain(int, char**, const std::optional<std::string>& principalClassName,
                               const std::optional<std::string>& delegateClassName) {
  loop_.checkMainThread("HostUIKit::applicationMain");
  // The principal class name is never looked up; any given name is reported and ignored.
  if (principalClassName) {
    std::fprintf(stderr, "app: principal class \"%s\" is not known; using the plain application\n",
                 principalClassName->c_str());
  }
  // An absent delegate name, an unknown one, or a class that is not an ApplicationDelegate all
  // leave delegate_ null and return 1; the message shows an empty name when none was given.
  auto responder = delegateClassName ? classes_.create(*delegateClassName) : nullptr;
  delegate_ = std::dynamic_pointer_cast<platform::ApplicationDelegate>(responder);
  if (!delegate_) {
    std::fprintf(stderr, "app: no application delegate class named \"%s\"\n",
                 delegateClassName.value_or("").c_str());
    return 1;
  }

  journal_.append(std::string(kComponent), "applicationCallback", {{"name", "didFinishLaunching"}});
  delegate_->didFinishLaunching(application_, nullptr);

  // A second, separate instance of the same class serves the scene. It gets sceneWillConnect only
  // if it is a WindowSceneDelegate, and is otherwise held unused until termination. Dereferencing
  // the name is sound here because delegate_ can only be set when a name was given.
  sceneDelegate_ = classes_.create(*delegateClassName);
  if (auto* sceneDelegate = dynamic_cast<platform::WindowSceneDelegate*>(sceneDelegate_.get())) {
    HostWindowScene scene;
    HostSceneSession session;
    HostConnectionOptions options;
    sceneDelegate->sceneWillConnect(scene, session, options);
  }

  callback("didBecomeActive", &platform::ApplicationDelegate::didBecomeActive);
  // Blocks until the loop stops; the device-channel calls arrive from within it while delegate_ is
  // set.
  loop_.run();
  callback("willTerminate", &platform::ApplicationDelegate::willTerminate);
  // Once both are reset, openUrl, continueActivity and the background and foreground calls report
  // that no application runs.
  sceneDelegate_.reset();
  delegate_.reset();
  return 0;
}

std::shared_ptr<platform::Window> HostUIKit::createWindow(platform::WindowScene&) {
  journal_.append(std::string(kComponent), "createWindow");
  // Each call makes a new window with no root controller.
  return std::make_shared<HostWindow>(journal_);
}

std::shared_ptr<platform::Storyboard> HostUIKit::loadStoryboard(std::string_view name) {
  journal_.append(std::string(kComponent), "loadStoryboard", {{"name", name}});
  // Only the name "Main" yields a storyboard; any other name is journaled and gets null.
  if (name != kMainStoryboardName) return nullptr;
  // The factory is copied into each storyboard, so every instantiateInitialViewController call
  // runs it again.
  return std::make_shared<MainStoryboard>(journal_, mainInitialController_);
}

std::optional<bool> HostUIKit::openUrl(const std::string& url,
                                       const platform::OpenUrlOptions& options) {
  loop_.checkMainThread("HostUIKit::openUrl");
  // nullopt tells "no running application" apart from the delegate's own false.
  if (!delegate_) return std::nullopt;
  return delegate_->openUrl(application_, url, options);
}

std::optional<bool> HostUIKit::continueActivity(const std::string& activityType) {
  loop_.checkMainThread("HostUIKit::continueActivity");
  if (!delegate_) return std::nullopt;
  // The system's restoration handler: the host has no state to restore.
  return delegate_->continueUserActivity(application_, {activityType},
                                         [](const std::optional<platform::RestoringObjects>&) {});
}

bool HostUIKit::enterBackground() {
  loop_.checkMainThread("HostUIKit::enterBackground");
  if (!delegate_) return false;
  // Resigning active comes before entering background, mirroring enterForeground's order in
  // reverse.
  callback("willResignActive", &platform::ApplicationDelegate::willResignActive);
  callback("didEnterBackground", &platform::ApplicationDelegate::didEnterBackground);
  return true;
}

bool HostUIKit::enterForeground() {
  loop_.checkMainThread("HostUIKit::enterForeground");
  if (!delegate_) return false;
  callback("willEnterForeground", &platform::ApplicationDelegate::willEnterForeground);
  callback("didBecomeActive", &platform::ApplicationDelegate::didBecomeActive);
  return true;
}

// Journals the name before invoking the member pointer; callers must already have checked that
// delegate_ is set.
void HostUIKit::callback(std::string_view name,
                         void (platform::ApplicationDelegate::*method)(platform::Application&)) {
  journal_.append(std::string(kComponent), "applicationCallback", {{"name", name}});
  ((*delegate_).*method)(application_);
}

}  // namespace host
