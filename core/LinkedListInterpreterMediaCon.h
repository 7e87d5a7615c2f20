// Interpreter module: will walk lists of fetched operations.
#pragma once

namespace korvel {

// A node of a singly linked list. It owns neither its text nor the next node.
struct FetchOp {
    const char* data;  // the text the node carries
    FetchOp* FO;       // the next node; null at the end of the list
};

// Makes OP a one-element list holding A: stores A in OP->data and null in
// OP->FO. Reads neither text, nor the third argument, nor OP's old contents,
// so OP may be uninitialised. OP must point to a node; it is not checked.
void CheckAddressingMode(FetchOp* OP, const char* A, const char* data);

}  // namespace korvel
