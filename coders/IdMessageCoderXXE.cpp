/*
 * Plugs the xxencode line encoder into the UUE framing and names the resulting class in its
 * registry entry.
 */
#include "coders/IdMessageCoderXXE.h"

#include "coders/IdCoderXXE.h"

TIdMessageEncoderXXE::TIdMessageEncoderXXE()
    : TIdMessageEncoderUUEBase([]() -> std::unique_ptr<TIdEncoderUUEBase> {
        return std::make_unique<TIdEncoderXXE>();
      }) {}

TIdMessageEncoderInfoXXE::TIdMessageEncoderInfoXXE()
    : TIdMessageEncoderInfo(MessageEncoderClassOf<TIdMessageEncoderXXE>) {}
