/*
 * Answers every image with one constant, whatever the buffer holds.
 */
#include "FlashBIOS.h"

namespace korvel {

int READ_MAGIC_NUMBER([[maybe_unused]] const unsigned char* BufferStart) {
    return kNoMagicNumber;
}

}  // namespace korvel
