/*
 * Configures the inherited 3-to-4 encoder for Base64: alphabet first, then fill character.
 */
#include "coders/IdCoderMIME.h"

TIdEncoderMIME::TIdEncoderMIME() {
  SetCodingTable("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  SetFillChar('=');
}
