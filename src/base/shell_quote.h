#pragma once
#include <string>
#include <string_view>

namespace qm {

// One word for the POSIX shell: enclosed in single quotes, each ' written as '\''.
// it's → 'it'\''s'
std::string shellQuoted(std::string_view word);

}  // namespace qm
