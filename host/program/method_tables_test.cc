// The plugins the app is built with against the web layer's type declarations (web/types/*.d.ts):
// the same web names, and for each the same methods in the same order, a method that takes a
// KeptCallback being a callback method. A method added, renamed or dropped on one side only fails
// here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/base/ascii.h"
#include "host/program/app_plugins.h"

namespace host {
namespace {

using Table = std::vector<std::pair<std::string, std::string>>;  // name, "promise" or "callback"

// The bridge answers these for every plugin (PluginBase); they are no entries of a method table.
bool isBridgeMethod(const std::string& name) {
  return name == "addListener" || name == "removeListener" || name == "removeAllListeners";
}

std::vector<std::string> lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  EXPECT_TRUE(in) << file;
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The identifier that starts `text` after `indent` spaces, followed by '(' or '<'; empty if none.
std::string memberName(const std::string& text, std::size_t indent) {
  if (text.size() <= indent || text.compare(0, indent, std::string(indent, ' ')) != 0) return {};
  std::size_t end = indent;
  while (end < text.size() && ascii::isLetterOrDigit(text[end])) ++end;
  if (end == indent || end == text.size() || (text[end] != '(' && text[end] != '<')) return {};
  return text.substr(indent, end - indent);
}

// "WebName: InterfaceName;" members of index.d.ts's `Plugins` interface.
std::map<std::string, std::string> pluginInterfaces(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  bool inside = false;
  for (const std::string& line : lines(dir / "index.d.ts")) {
    if (line.starts_with("export interface Plugins {")) {
      inside = true;
    } else if (inside && line == "}") {
      break;
    } else if (inside) {
      const std::size_t colon = line.find(':');
      const std::size_t end = line.find(';');
      if (colon == std::string::npos || end == std::string::npos) continue;
      std::string webName = line.substr(0, colon);
      webName.erase(0, webName.find_first_not_of(' '));
      out[webName] = line.substr(colon + 2, end - colon - 2);
    }
  }
  return out;
}

// The method table of `interfaceName` as some .d.ts file of `dir` declares it.
Table declaredTable(const std::filesystem::path& dir, const std::string& interfaceName) {
  const std::string opening = "export interface " + interfaceName + " extends PluginBase {";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::vector<std::string> text = lines(entry.path());
    auto it = std::find(text.begin(), text.end(), opening);
    if (it == text.end()) continue;
    Table table;
    for (++it; it != text.end() && *it != "}"; ++it) {
      const std::string name = memberName(*it, 2);
      if (name.empty() || isBridgeMethod(name)) continue;
      // The declaration runs to the line that ends it with ';'.
      std::string declaration = *it;
      while (!declaration.ends_with(";") && it + 1 != text.end()) declaration += *++it;
      const bool kept = declaration.find("KeptCallback<") != std::string::npos;
      table.emplace_back(name, kept ? "callback" : "promise");
    }
    return table;
  }
  ADD_FAILURE() << "no declaration of " << interfaceName << " in " << dir;
  return {};
}

TEST(MethodTables, ThePluginsRegisterWhatTheWebTypesDeclare) {
  const std::filesystem::path dir = APP_WEB_TYPES_DIR;
  std::map<std::string, std::string> interfaces = pluginInterfaces(dir);
  ASSERT_FALSE(interfaces.empty());
  for (const auto& make : appPlugins()) {
    const std::unique_ptr<platform::Plugin> plugin = make(nullptr);
    SCOPED_TRACE(plugin->webName());
    auto declared = interfaces.find(plugin->webName());
    ASSERT_NE(declared, interfaces.end()) << "index.d.ts declares no plugin of this web name";
    Table registered;
    for (const platform::PluginMethod& method : plugin->methods()) {
      registered.emplace_back(method.name,
                              std::string(platform::returnKindText(method.returnKind)));
    }
    EXPECT_EQ(registered, declaredTable(dir, declared->second));
    interfaces.erase(declared);
  }
  EXPECT_THAT(interfaces, ::testing::IsEmpty()) << "declared for the web layer, but not built";
}

}  // namespace
}  // namespace host
