#pragma once

#include <string>
#include <string_view>
#include <vector>

// Base of the content decoders, the reading side of the encoders beside
// them. A decoder is a stage that blocks of encoded text flow through: a
// block may end anywhere (inside a group, an escape or a line) and the state
// waits for the next one. Damage found in real mail is tolerated and
// recorded as a defect, never raised.
class TIdDecoder {
 public:
  virtual ~TIdDecoder() = default;

  // Decodes one block and appends the bytes to out; what the block leaves
  // unfinished is kept for the next call.
  virtual void Decode(std::string_view in, std::string& out) = 0;
  // End of input: appends what is pending and records a defect where the
  // input stopped short. A new input may follow; the defects stay until
  // Reset.
  virtual void Finish(std::string& out) = 0;
  // Back to the start state, defects cleared.
  virtual void Reset() = 0;

  // Decodes all of in and finishes; the decoder is reset first, so the
  // defects afterwards are those of in alone.
  std::string DecodeText(std::string_view in);

  // Problems met since the last Reset, one short English text each, in the
  // order found; each kind appears once however often it was met.
  const std::vector<std::string>& Defects() const { return defects_; }

 protected:
  // Records text unless it is already recorded.
  void AddDefect(std::string text);
  void ClearDefects() { defects_.clear(); }

 private:
  std::vector<std::string> defects_;
};
