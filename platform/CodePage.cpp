/*
 * Keeps one process-wide code page and works out character boundaries in byte strings. The
 * functions below take the code page as an argument and never read the global themselves;
 * CharLength builds on the lead-byte ranges.
 */
#include "platform/CodePage.h"

#include <atomic>

namespace {
std::atomic<TCodePage> g_codePage{TCodePage::cpWestern};
}

// Relaxed order keeps the value itself whole across threads but publishes no other data written
// before the store.
TCodePage ProcessCodePage() { return g_codePage.load(std::memory_order_relaxed); }

void SetProcessCodePage(TCodePage codePage) {
  g_codePage.store(codePage, std::memory_order_relaxed);
}

bool IsDoubleByteCodePage(TCodePage codePage) {
  switch (codePage) {
    case TCodePage::cpBig5:
    case TCodePage::cpGbk:
    case TCodePage::cpShiftJis:
    case TCodePage::cpEucKr:
      return true;
    default:
      return false;
  }
}

bool IsLeadByte(unsigned char byte, TCodePage codePage) {
  switch (codePage) {
    case TCodePage::cpBig5:
      return byte >= 0x81 && byte <= 0xFE;
    case TCodePage::cpGbk:
      return byte >= 0x81 && byte <= 0xFE;
    case TCodePage::cpShiftJis:
      // 0xA0 to 0xDF are left out because half-width katakana there take one byte: 0xB1 stands
      // alone here but leads a pair in the other three.
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case TCodePage::cpEucKr:
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

size_t CharLength(std::string_view text, size_t index, TCodePage codePage) {
  // Zero comes back only here; a valid index yields at least 1, so a loop stepping by the result
  // advances.
  if (index >= text.size()) return 0;
  const auto byte = static_cast<unsigned char>(text[index]);
  size_t length = 1;
  if (IsDoubleByteCodePage(codePage)) {
    length = IsLeadByte(byte, codePage) ? 2 : 1;
  } else if (codePage == TCodePage::cpUtf8 && byte >= 0xC0) {
    // For E3 81 41, 0xE3 asks for 3 bytes but 0x41 is no continuation, so the length becomes 2.
    length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    // A sequence cut short or broken by a non-continuation byte ends early.
    size_t valid = 1;
    while (valid < length && index + valid < text.size() &&
           (static_cast<unsigned char>(text[index + valid]) & 0xC0) == 0x80) {
      ++valid;
    }
    length = valid;
  }
  if (index + length > text.size()) length = text.size() - index;
  return length;
}

const char* CodePageIconvName(TCodePage codePage) {
  switch (codePage) {
    case TCodePage::cpBig5: return "CP950";
    case TCodePage::cpGbk: return "CP936";
    case TCodePage::cpShiftJis: return "CP932";
    case TCodePage::cpEucKr: return "CP949";
    case TCodePage::cpUtf8: return "UTF-8";
    case TCodePage::cpWestern: return "WINDOWS-1252";
  }
  return "WINDOWS-1252";
}
