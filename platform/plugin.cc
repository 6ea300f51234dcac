/*
 * Implements name-based dispatch over the parallel method and handler vectors, plus the base
 * removeAllListeners.
 */
#include "platform/plugin.h"

#include "platform/bridge.h"

namespace platform {

std::string_view returnKindText(ReturnKind kind) {
  return kind == ReturnKind::kCallback ? "callback" : "promise";
}

bool Plugin::invoke(std::string_view method, const PluginCallPtr& call) {
  // addMethod pushes to both vectors together, so index i pairs a name with its handler; a name
  // registered twice runs only its first handler.
  for (std::size_t i = 0; i < methods_.size(); ++i) {
    if (methods_[i].name == method) {
      handlers_[i](call);
      return true;
    }
  }
  return false;
}

void Plugin::removeAllListeners(const PluginCallPtr& call) {
  // With no bridge the call is resolved here, so it still gets an answer.
  if (bridge_ != nullptr) {
    bridge_->removeAllListeners(*this, call);
  } else {
    call->resolve();
  }
}

void Plugin::setRegistration(std::string identifier, std::string webName) {
  identifier_ = std::move(identifier);
  webName_ = std::move(webName);
}

void Plugin::addMethod(std::string name, ReturnKind returnKind, Handler handler) {
  methods_.push_back({std::move(name), returnKind});
  handlers_.push_back(std::move(handler));
}

}  // namespace platform
