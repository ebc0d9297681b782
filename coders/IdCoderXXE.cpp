/*
 * Configures the inherited line encoder with another table, whose value 0 also fills.
 */
#include "coders/IdCoderXXE.h"

TIdEncoderXXE::TIdEncoderXXE() {
  SetCodingTable("+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  SetFillChar(CodingTable()[0]);
}
