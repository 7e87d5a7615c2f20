/*
 * Fills the caller's node by pointer, so A must outlive its use.
 */
#include "LinkedListInterpreterMediaCon.h"

namespace korvel {

void CheckAddressingMode(FetchOp* OP, const char* A, [[maybe_unused]] const char* data) {
    OP->data = A;
    OP->FO = nullptr;
}

}  // namespace korvel
