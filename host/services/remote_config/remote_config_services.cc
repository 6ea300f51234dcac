/*
 * Assembles the remote-config pieces: a template history and a device-facts store, kept in the
 * given store when there is one and held in memory otherwise. The template server and facts keeper
 * are built on them, and the service is set to fetch from that server with those facts. The
 * constructor also watches the journal so that analytics user properties become device facts.
 * registerActions adds the facts device actions beside the service's own.
 */
#include "host/services/remote_config/remote_config_services.h"

#include <optional>
#include <string>

#include "host/device/action_form.h"
#include "host/device/device_args.h"
#include "host/services/remote_config/device_facts.h"
#include "host/services/remote_config/kept_device_facts.h"
#include "host/services/remote_config/kept_template_history.h"

namespace host::services::remote_config {
namespace {

// The form of the facts that "device.setFacts" changes: each member it names is left as it is
// when left out.
platform::JsObject factsForm() {
  using form::kOptional;
  // A value of null removes the name.
  const platform::JsObject names = form::mapOf(form::ofTypes({"string", "number", "null"}));
  // Platform must be one of three names. installationId and firstOpenTime may be null, and
  // userProperties and customSignals map names to strings, numbers or null.
  return form::object({{"platform", form::choice({"ios", "android", "web"}), kOptional},
                       {"osVersion", form::text(), kOptional},
                       {"country", form::text(), kOptional},
                       {"language", form::text(), kOptional},
                       {"appId", form::text(), kOptional},
                       {"appVersion", form::text(), kOptional},
                       {"appBuild", form::text(), kOptional},
                       {"installationId", form::nullable(form::text()), kOptional},
                       {"firstOpenTime", form::nullable(form::text()), kOptional},
                       {"userProperties", names, kOptional},
                       {"customSignals", names, kOptional},
                       {"audiences", form::arrayOf(form::text()), kOptional}});
}

// "device.setFacts" {"facts": {...}}: changes the facts the remote-config service evaluates
// conditions with; answers them all. "device.facts" {}: answers them.
void addFactsActions(DeviceActions& actions, DeviceFactsKeeper& facts) {
  actions.add(
      {"device.setFacts",
       Journaling::kJournaled,
       form::object({{"facts", factsForm()}}),
       {{"facts", platform::JsObject{{"country", "DE"}, {"language", "de-DE"}}}},
       "Changes what remote-config conditions are evaluated with at the next fetch; answers all "
       "the facts."},
      [&facts](const platform::JsObject& given) -> DeviceResult {
        // done reports unread or ill-formed arguments before any fact is changed.
        DeviceArgs args(given);
        const platform::JsValue& changes = args.value("facts", "an object");
        if (Result<> read = args.done(); !read) return read.error();
        // An apply failure is passed on with its message; on success the answer is every fact
        // after the change.
        auto changed = facts.apply(changes);
        if (!changed) return fail(changed.error().message);
        return factsToJs(*changed);
      });
  actions.add({"device.facts",
               Journaling::kQuiet,
               form::none(),
               {},
               "The facts remote-config conditions are evaluated with."},
              [&facts](const platform::JsObject& given) -> DeviceResult {
                // Takes no arguments; done reports any problem with what was given before the
                // facts are read.
                if (Result<> read = DeviceArgs(given).done(); !read) return read.error();
                return factsToJs(facts.facts());
              });
}

}  // namespace

// With no store, the history and the facts live only in memory.
RemoteConfigServices::RemoteConfigServices(Journal& journal, const TimeZones& zones,
                                           platform::Sha256& sha256, const Clock& clock,
                                           RandomSource& random, Store* store)
    : templateHistory_(store != nullptr ? std::unique_ptr<TemplateHistory>(
                                              std::make_unique<KeptTemplateHistory>(*store))
                                        : std::make_unique<MemoryTemplateHistory>()),
      factsStore_(store != nullptr
                      ? std::unique_ptr<DeviceFactsStore>(std::make_unique<KeptDeviceFacts>(*store))
                      : std::make_unique<MemoryDeviceFactsStore>()),
      templates(*templateHistory_, zones, sha256, clock),
      facts(*factsStore_, random, clock),
      service(journal, clock) {
  // Points the service at the server and facts built just above, so fetches are resolved against
  // them.
  service.serveFrom({templates, facts, sha256});
  // The user properties the app sets through analytics are facts of the device. The journal
  // outlives the services: the watcher reaches the facts through the link.
  journal.watch([link = factsLink_](const JournalEntry& entry, const std::string&) {
    // Only analytics setUserProperty entries are used; every other entry is ignored.
    if (entry.component != "analytics" || entry.op != "setUserProperty") return;
    const platform::JsValue* name = entry.args.find("name");
    const platform::JsValue* value = entry.args.find("value");
    // A missing or non-string name, or a missing value, is skipped. A non-string value such as a
    // number is passed as no value.
    if (name == nullptr || !name->isString() || value == nullptr) return;
    // The scope is false once the destructor has closed the guard, so entries arriving after this
    // object is gone do not reach facts.
    if (platform::CallGuard::Scope scope(link->guard); scope) {
      link->facts.setUserProperty(
          *name->asString(), value->isString() ? std::optional(*value->asString()) : std::nullopt);
    }
  });
}

// Closes the guard the journal watcher checks before touching facts.
RemoteConfigServices::~RemoteConfigServices() { factsLink_->guard.close(); }

void RemoteConfigServices::keepIn(Store& store) {
  // The service is moved to the store first, then the facts are reloaded.
  service.keepIn(store);
  facts.reload();
}

std::vector<KeptScopeRule> RemoteConfigServices::keptRules() {
  // The facts' rules come first, then the service's single rule.
  std::vector<KeptScopeRule> rules = KeptDeviceFacts::keptRules();
  rules.push_back(RemoteConfigService::keptRule());
  return rules;
}

Result<> RemoteConfigServices::checkKeptVersions(Store& store) {
  // Only the template history's kept data is checked.
  return KeptTemplateHistory::check(store);
}

void RemoteConfigServices::registerActions(DeviceActions& actions) {
  service.addDeviceActions(actions);
  addFactsActions(actions, facts);
}

}  // namespace host::services::remote_config
