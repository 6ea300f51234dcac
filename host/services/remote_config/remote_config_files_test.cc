/*
 * Tests loadRemoteConfigFiles against a RemoteConfigService whose server side is an in-memory
 * template history with a manual clock. Named files must reach the service's defaults and served
 * template. Each kind of fault must name its variable, file and problem, and must leave the
 * service's state untouched.
 */
#include "host/services/remote_config/remote_config_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "host/adapters/openssl_sha256.h"
#include "host/services/remote_config/template_server.h"
#include "host/testing/fixed_time_zones.h"
#include "host/testing/function_random.h"
#include "host/testing/manual_clock.h"

namespace host::services::remote_config {
namespace {

using platform::JsObject;
using ::testing::HasSubstr;

class RemoteConfigFilesTest : public ::testing::Test {
 protected:
  // The folder is named after the process id and removed in the destructor.
  RemoteConfigFilesTest() {
    std::filesystem::create_directories(dir_);
    // Connects the service to templates_, so a start-up template is published there and shows in
    // state("serverTemplate").
    service_.serveFrom({templates_, facts_, sha256_});
  }
  ~RemoteConfigFilesTest() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name) << content;
    return dir_ / name;
  }
  JsObject state(const char* key) const { return *service_.state().find(key)->asObject(); }

  // Declared first, as the constructor's body uses it.
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               ("remote_config_files_" + std::to_string(::getpid()));
  // The template server the start-up template goes to.
  MemoryTemplateHistory history_;
  testing::FixedTimeZones zones_;
  OpenSslSha256 sha256_;
  testing::ManualClock clock_{Instant{}};
  TemplateServer templates_{history_, zones_, sha256_, clock_};
  MemoryDeviceFactsStore factsStore_;
  // Every request for random bytes fails with "none".
  testing::FunctionRandom noRandom_{
      [](std::span<std::uint8_t>) -> Result<> { return fail("none"); }};
  DeviceFactsKeeper facts_{factsStore_, noRandom_, clock_};
  Journal journal_{clock_};
  RemoteConfigService service_{journal_, clock_};
};

TEST_F(RemoteConfigFilesTest, ReadsTheDefaultsAndTheTemplateThatAreNamed) {
  // With both paths empty nothing is read and the call succeeds.
  EXPECT_TRUE(loadRemoteConfigFiles(service_, {}));  // none named: nothing to read
  const RemoteConfigFiles files{
      write("defaults.json", R"({"a": "1", "b": "2"})"),
      write("template.json", R"({"parameters": {"b": {"defaultValue": {"value": "3"}}}})")};
  Result<> loaded = loadRemoteConfigFiles(service_, files);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(state("defaults"), (JsObject{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(state("serverTemplate"), (JsObject{{"b", "3"}}));
}

// A fault names the variable, the file and what is wrong, and neither file is applied.
TEST_F(RemoteConfigFilesTest, AFileThatCannotBeUsedIsNamedWithItsFault) {
  const auto good = write("good.json", R"({"a": "1"})");
  // Each case gives the files, the variable its fault must name, and a piece of the expected
  // message.
  const std::vector<std::tuple<RemoteConfigFiles, std::string, std::string>> cases = {
      {{dir_ / "missing.json", {}}, kRemoteConfigDefaultsVariable, "does not exist"},
      {{write("broken.json", "{"), {}}, kRemoteConfigDefaultsVariable, "is not valid JSON"},
      {{write("numbers.json", R"({"a": 1})"), {}},
       kRemoteConfigDefaultsVariable,
       R"(is not in its format: the default of "a" must be a string)"},
      {{good, write("template.json", R"({"parameters": 1})")},
       kRemoteConfigTemplateVariable,
       "is not in its format: parameters: must be an object"},
      // Read as a publish reads its body: the line of a fault, a repeated member refused.
      {{good, write("cut.json", "{\n  \"parameters\": {\n")},
       kRemoteConfigTemplateVariable,
       "is not valid JSON: line 3"},
      {{good, write("twice.json", R"({"parameters": {}, "parameters": {}})")},
       kRemoteConfigTemplateVariable,
       "more than once"},
  };
  // All cases run against the same service, so the state checks after the loop cover every case.
  for (const auto& [files, variable, fault] : cases) {
    Result<> loaded = loadRemoteConfigFiles(service_, files);
    ASSERT_FALSE(loaded) << fault;
    // Cases with a template pair it with good defaults, so the template is the file at fault
    // whenever one is named.
    const std::string named =
        files.serverTemplate.empty() ? files.defaults.string() : files.serverTemplate.string();
    EXPECT_THAT(loaded.error().message, HasSubstr(variable + ": the file \"" + named + "\""));
    EXPECT_THAT(loaded.error().message, HasSubstr(fault));
  }
  // The template cases read good defaults, but the template failed, so the defaults were never
  // applied.
  EXPECT_EQ(state("defaults"), JsObject()) << "the good defaults wait for a good template";
  EXPECT_EQ(state("serverTemplate"), JsObject()) << "no template was published";
}

}  // namespace
}  // namespace host::services::remote_config
