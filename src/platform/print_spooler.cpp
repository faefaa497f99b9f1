#include "platform/print_spooler.h"

namespace zav::platform {

std::string powershell_quoted(const std::string& text) {
  // PowerShell ends a single-quoted string at ' and also at the typographic
  // quotes U+2018..U+201B; doubling any of them keeps it inside the literal.
  static const char* const kQuotes[] = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};
  std::string out = "'";
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '\0') {
      ++i;
      continue;
    }
    if (c == '\'') {
      out += "''";
      ++i;
      continue;
    }
    bool quote = false;
    for (const char* q : kQuotes) {
      if (text.compare(i, 3, q) == 0) {
        out += q;
        out += q;
        i += 3;
        quote = true;
        break;
      }
    }
    if (!quote) out += text[i++];
  }
  out += "'";
  return out;
}

}  // namespace zav::platform
