// Firmware module: will read firmware images held in memory.
#pragma once

namespace korvel {

// What READ_MAGIC_NUMBER returns while it recognises no firmware format yet,
// which is always for now. Callers take it as "unknown image".
inline constexpr int kNoMagicNumber = 0;

// Will return the magic number at the start of a firmware image. Reads nothing
// from BufferStart yet, so a null or unreadable pointer is safe; returns
// kNoMagicNumber and has no effect.
int READ_MAGIC_NUMBER(const unsigned char* BufferStart);

}  // namespace korvel
