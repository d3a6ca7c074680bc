// What choosing an application to block costs: the catalog scan the adder runs on its worker
// each time it appears, over a system of 500 desktop entries (a few in subfolders, some shadowed
// by the user's folder, some hidden), and the search the adder runs on every keystroke over 500
// names.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "platform/installed_application.h"
#include "policy/app_blocking_rule.h"
#include "support/temporary_directory.h"
#include "ui/settings/app_rule_adder.h"

namespace {

using namespace qm;
namespace fs = std::filesystem;

// Names like those of a desktop: words of mixed case, some accented, some with numbers.
std::string applicationName(int i) {
  static const char* const words[] = {"Files",   "Music",  "Office", "Writer", "Player",
                                      "\u00C9diteur", "Notes",  "Mail",   "Photo",  "Terminal",
                                      "Games",   "Viewer", "Chat",   "Maps",   "Studio"};
  constexpr int count = sizeof(words) / sizeof(words[0]);
  return std::string(words[i % count]) + " " + words[(i / count) % count] + " " +
         std::to_string(i);
}

// An application folder of the user and one of the system: 500 entries in all, as long as real
// ones (a dozen translated names), 20 in a vendor subfolder, 30 of the system's shadowed by the
// user's copy, 10 hidden.
struct EntryTree {
  EntryTree() {
    createPrivateDirectory(user);
    createPrivateDirectory(system / "vendor");
    std::string translations;
    for (const char* lang : {"de", "fr", "es", "it", "ja", "ko", "nl", "pl", "pt", "ru", "sv",
                             "zh_CN"}) {
      translations += "Name[" + std::string(lang) + "]=Anwendung\nComment[" + lang +
                      "]=Eine Anwendung\n";
    }
    for (int i = 0; i < 470; ++i) {
      fs::path folder = i < 20 ? system / "vendor" : system;
      std::string extra = i % 47 == 0 ? "NoDisplay=true\n" : "";
      write(folder / ("org.example.App" + std::to_string(i) + ".desktop"), applicationName(i),
            translations + extra);
    }
    for (int i = 440; i < 470; ++i) {
      write(user / ("org.example.App" + std::to_string(i) + ".desktop"),
            "My " + applicationName(i), "");
    }
  }

  static void write(const fs::path& path, const std::string& name, const std::string& extra) {
    writeFileAtomically(path, "[Desktop Entry]\nType=Application\nName=" + name +
                                  "\nComment=An application\nExec=app %U\nIcon=app\n"
                                  "Categories=Utility;\nTerminal=false\n" + extra);
  }

  test::TemporaryDirectory root;
  fs::path user = root / "home/.local/share/applications";
  fs::path system = root / "usr/share/applications";
};

void BM_ScanFiveHundredEntries(benchmark::State& state) {
  EntryTree tree;
  const std::set<std::string> excluded = AppBlockingRule::neverBlockedBundleIDs();
  std::size_t found = 0;
  for (auto _ : state) {
    found = InstalledApplication::scanFolders({tree.user, tree.system}, excluded).size();
    benchmark::DoNotOptimize(found);
  }
  if (found < 400) state.SkipWithError("too few applications found");
  state.counters["applications"] = static_cast<double>(found);
}
BENCHMARK(BM_ScanFiveHundredEntries)->Unit(benchmark::kMillisecond);

std::vector<InstalledApplication> fiveHundredApplications() {
  std::vector<InstalledApplication> catalog;
  for (int i = 0; i < 500; ++i) {
    std::string id = "org.example.App" + std::to_string(i);
    catalog.push_back({id, applicationName(i), "/usr/share/applications/" + id + ".desktop"});
  }
  return catalog;
}

// What a new catalog costs the adder once, on the main thread: the search keys of 500 names and
// file names.
void BM_PrepareFiveHundredNames(benchmark::State& state) {
  const std::vector<InstalledApplication> catalog = fiveHundredApplications();
  const LocalizedStandardSearch search("en_US");
  for (auto _ : state) {
    benchmark::DoNotOptimize(AppRuleAdder::searchKeys(catalog, search));
  }
}
BENCHMARK(BM_PrepareFiveHundredNames)->Unit(benchmark::kMicrosecond);

// The adder's search over 500 names for one typed text, with a few rules to leave out.
void searchFiveHundredNames(benchmark::State& state, const char* query) {
  const std::vector<InstalledApplication> catalog = fiveHundredApplications();
  std::vector<AppBlockingRule> rules;
  for (int i = 0; i < 10; ++i) {
    rules.push_back({"org.example.App" + std::to_string(i * 7), "Rule", true, std::nullopt});
  }
  const LocalizedStandardSearch search("en_US");
  const std::vector<AppRuleAdder::SearchKeys> keys = AppRuleAdder::searchKeys(catalog, search);
  std::size_t count = 0;
  for (auto _ : state) {
    count = AppRuleAdder::matches(catalog, keys, query, rules, search).size();
    benchmark::DoNotOptimize(count);
  }
  state.counters["matches"] = static_cast<double>(count);
}
// A word most names hold: five prefix matches end the walk early.
BENCHMARK_CAPTURE(searchFiveHundredNames, common, "files")->Unit(benchmark::kMicrosecond);
// A text found only inside names ("Files Player 60"), after their first word.
BENCHMARK_CAPTURE(searchFiveHundredNames, inside, "player 6")->Unit(benchmark::kMicrosecond);
// A text no name holds: every name and every file name is searched.
BENCHMARK_CAPTURE(searchFiveHundredNames, nowhere, "zebra")->Unit(benchmark::kMicrosecond);

}  // namespace
