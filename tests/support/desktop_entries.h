#pragma once
// A desktop's data folder for benchmarks and checks of lookups over many applications.

#include <filesystem>

namespace qm::test {

// `count` desktop entries of ordinary applications ("org.example.App<i>.desktop") in
// `applications`, each with a few translated names and the file types and links it opens, as a
// desktop's data folder holds them. None handles the agents' links.
void writeDesktopEntries(const std::filesystem::path& applications, int count);

}  // namespace qm::test
