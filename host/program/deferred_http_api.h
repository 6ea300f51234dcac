// The services' REST API as the loopback server serves it: the server is made before the
// services, so it is given a DeferredHttpApi, which the phone points at the services' API once they
// exist, before the server starts. Until then it serves nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "host/base/thread_check.h"
#include "host/transport/http_api.h"

namespace host {

class DeferredHttpApi final : public HttpApi {
 public:
  // Main thread (the one that made it), before the server starts.
  void setTarget(std::shared_ptr<HttpApi> target) {
    mainThread_.check("DeferredHttpApi::setTarget");
    target_ = std::move(target);
  }

  bool serves(std::string_view path) const override { return target_ && target_->serves(path); }
  std::size_t maxBodyBytes(std::string_view method, std::string_view path) const override {
    return target_->maxBodyBytes(method, path);
  }
  HttpApiResponse refused(const HttpApiRequest& head, unsigned status,
                          std::string message) override {
    return target_->refused(head, status, std::move(message));
  }
  void journalRefusal(const HttpApiRefusal& refusal) override { target_->journalRefusal(refusal); }
  void journalRefusalsLeftOut(std::uint64_t count) override {
    target_->journalRefusalsLeftOut(count);
  }
  void handle(HttpApiRequest request, std::function<void(HttpApiResponse)> answer) override {
    target_->handle(std::move(request), std::move(answer));
  }

 private:
  std::shared_ptr<HttpApi> target_;
  ThreadCheck mainThread_;
};

}  // namespace host
