// The bridge token kept with the device's state, so that the URL of an open page stays valid when
// the host restarts with that state.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/base/result.h"
#include "host/store/store.h"

namespace host {

// The key of the kept token among the host's own values.
inline constexpr std::string_view kHostTokenKey = "bridgeToken";

// The token for a run on `store`. In memory: a fresh one from `make`, kept nowhere. On a file:
// the kept one; a fresh one that is then kept when none is kept yet or when `renew` asks for it.
// A kept value that is not 64 hex digits (what `make` gives) makes the file damaged: an error
// that names the file and never shows the value.
Result<std::string> keptHostToken(Store& store, bool renew,
                                  const std::function<Result<std::string>()>& make);

}  // namespace host
