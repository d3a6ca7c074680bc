/*
 * Fills a folder with generated .desktop files, numbered from 0, that differ only by their index;
 * a count of zero just makes the folder.
 */
#include "support/desktop_entries.h"

#include <fstream>
#include <string>

namespace qm::test {

void writeDesktopEntries(const std::filesystem::path& applications, int count) {
  std::filesystem::create_directories(applications);
  for (int i = 0; i < count; ++i) {
    const std::string name = "Application " + std::to_string(i);
    // Opening truncates, so a repeated call rewrites the same names, while files left by an
    // earlier, larger count stay.
    std::ofstream entry(applications / ("org.example.App" + std::to_string(i) + ".desktop"));
    entry << "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" << name << "\n";
    // Eight locales with two lines each give sixteen translated lines per entry.
    for (const char* locale : {"de", "fr", "es", "it", "ja", "pt_BR", "ru", "zh_CN"}) {
      entry << "Name[" << locale << "]=" << name << " (" << locale << ")\n";
      entry << "Comment[" << locale << "]=Edits documents of kind " << i << "\n";
    }
    entry << "Comment=Edits documents of kind " << i << "\nExec=app" << i << " %U\nIcon=app" << i
          << "\nTerminal=false\nCategories=Office;Utility;\n"
          << "MimeType=text/plain;application/x-kind-" << i << ";x-scheme-handler/app" << i
          << ";\nStartupNotify=true\nStartupWMClass=App" << i << "\n";
  }
}

}  // namespace qm::test
