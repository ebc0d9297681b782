/*
 * Writes the begin line, the encoded lines and the closing lines around a source. The line encoder
 * comes from the class reference given to the base constructor, so a derived class changes the
 * alphabet without touching the framing.
 */
#include "coders/IdMessageCoderUUE.h"

#include "platform/SysUtils.h"

std::string BeginLineFileName(std::string_view filename) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(filename.size());
  for (const char c : filename) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '%') {
      escaped += c;
    } else {
      escaped += '%';
      // The byte 0xE9 becomes "%E9", and a percent sign "%25".
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0x0F];
    }
  }
  return escaped;
}

void TIdMessageEncoderUUEBase::EncodeContent(TStream& source, TStream& dest) {
  // 45 is a multiple of three, so only the last line can end in a partial group.
  constexpr int64_t kLineBytes = 45;  // the customary uuencode line
  source.SetPosition(0);
  // The code's decimal digits are the mode as written: 660 goes out as "660" without conversion.
  dest.WriteText("begin " + IntToStr(PermissionCode()) + " " + BeginLineFileName(Filename()) +
                 "\r\n");
  const std::unique_ptr<TIdEncoderUUEBase> encoder = contentEncoderClass_();
  EncodeLines(source, dest, source.Size(), kLineBytes,
              TIdEncoderUUEBase::EncodedLineLength(kLineBytes),
              [&encoder](const char* bytes, size_t count, char* out) {
                encoder->EncodeLine(bytes, count, out);
                return TIdEncoderUUEBase::EncodedLineLength(count);
              });
  // An empty source has no data lines, so this follows the begin line directly.
  dest.WriteText(std::string(1, encoder->FillChar()) + "\r\nend\r\n");
}

TIdMessageEncoderUUE::TIdMessageEncoderUUE()
    : TIdMessageEncoderUUEBase([]() -> std::unique_ptr<TIdEncoderUUEBase> {
        return std::make_unique<TIdEncoderUUE>();
      }) {}

TIdMessageEncoderInfoUUE::TIdMessageEncoderInfoUUE()
    : TIdMessageEncoderInfo(MessageEncoderClassOf<TIdMessageEncoderUUE>) {}
