// The plugin base: registration (identifier, web name, method table), the load step, the bridge
// pointer and the bridge-wide remove-all-listeners operation.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plugin_call.h"

namespace platform {

class Bridge;

// How the web layer calls a method: a promise is settled once, a callback is a kept call.
enum class ReturnKind { kPromise, kCallback };

// "promise" or "callback", the texts the bridge reads.
std::string_view returnKindText(ReturnKind kind);

// One entry of a plugin's method table.
struct PluginMethod {
  std::string name;
  ReturnKind returnKind = ReturnKind::kPromise;
};

class Plugin {
 public:
  using Handler = std::function<void(const PluginCallPtr&)>;

  // `bridge` may be absent (a plugin created without one never reaches the bridge) and must
  // outlive the plugin.
  explicit Plugin(Bridge* bridge = nullptr) : bridge_(bridge) {}
  virtual ~Plugin() = default;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const std::string& identifier() const { return identifier_; }
  const std::string& webName() const { return webName_; }
  // The method table, in registration order.
  const std::vector<PluginMethod>& methods() const { return methods_; }
  Bridge* bridge() const { return bridge_; }

  // The load step: called once by the bridge after creation and before any call is dispatched.
  virtual void load() {}

  // Runs the method-table entry named `method` with `call` on the calling thread (the bridge's
  // dispatch thread). Returns false, touching nothing, when the table has no such entry.
  bool invoke(std::string_view method, const PluginCallPtr& call);

  // The bridge-wide "removeAllListeners". The base operation hands the call to the bridge, which
  // ends every listener of this plugin and settles the call; without a bridge it resolves the
  // call. A plugin may extend it: do its own clean-up, then call this.
  virtual void removeAllListeners(const PluginCallPtr& call);

 protected:
  // Set by the derived plugin's constructor, before the bridge reads the registration.
  void setRegistration(std::string identifier, std::string webName);
  void addMethod(std::string name, ReturnKind returnKind, Handler handler);

  // One entry of the method table of a plugin of type `Derived`: the web name, how it returns and
  // the member function that handles the call.
  template <typename Derived>
  struct MethodEntry {
    const char* name;
    ReturnKind returnKind;
    void (Derived::*handler)(const PluginCallPtr&);
  };
  // Registers `table` in order, each entry's handler run on this plugin. The way every plugin
  // registers its methods: `addMethods<SomePlugin>({{"name", ReturnKind::kPromise, &Some::name}})`.
  template <typename Derived>
  void addMethods(std::initializer_list<MethodEntry<Derived>> table) {
    auto& self = static_cast<Derived&>(*this);
    for (const MethodEntry<Derived>& entry : table) {
      addMethod(
          entry.name, entry.returnKind,
          [&self, handler = entry.handler](const PluginCallPtr& call) { (self.*handler)(call); });
    }
  }

 private:
  Bridge* const bridge_;
  std::string identifier_;
  std::string webName_;
  std::vector<PluginMethod> methods_;
  std::vector<Handler> handlers_;  // parallel to methods_
};

}  // namespace platform
