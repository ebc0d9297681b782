/*
 * Runs the uchardet detector over at most the first 64 KB of a text and gives its lower-cased
 * answer, or an empty string on failure or plain ASCII.
 */
#include "store/IdCharsetGuess.h"

#include <uchardet.h>

#include <memory>

#include "reader/IdCharsetDecoder.h"

namespace {

struct TDetectorDeleter {
  void operator()(uchardet_t detector) const { uchardet_delete(detector); }
};

}  // namespace

std::string GuessCharset(std::string_view bytes) {
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, TDetectorDeleter> detector(uchardet_new());
  if (!detector) return {};
  // A few dozen kilobytes decide as well as the whole text.
  const size_t length = std::min<size_t>(bytes.size(), 64 * 1024);
  if (uchardet_handle_data(detector.get(), bytes.data(), length) != 0) return {};
  // Tells the detector the input is over; the charset is asked for after it.
  uchardet_data_end(detector.get());
  std::string charset = AsciiLower(uchardet_get_charset(detector.get()));
  if (charset == "ascii") return {};
  return charset;
}
